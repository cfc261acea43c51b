// Components destroyed while their driver instances live on in the process: the instance ends
// its link and takes nothing more from the SMSC, and the receipts for its messages are raised
// by no other component (with a store they wait for its owner's next run).
#include <sqlite3.h>

#include <fstream>

#include "EndToEndFixture.h"
#include "ScriptedPeer.h"

namespace tavro {
namespace {

std::string Narrow(const WideString& text) { return std::string(text.begin(), text.end()); }  // ASCII only

// A component of its own, its events noted as lines on the test's thread.
class Host {
 public:
  Host(std::uint16_t port, const std::string& user, const std::string& password) {
    sms_.ServerIP = "127.0.0.1";
    sms_.ServerPort = port;
    sms_.UserName = user;
    sms_.UserPassword = password;
    sms_.OnServerConnected = [this] { log.push_back("connected"); };
    sms_.OnServerDisconnected = [this] { log.push_back("disconnected"); };
    sms_.OnError = [this](std::int32_t code, AnsiString message) {
      log.push_back("error " + std::to_string(code) + " " + message);
    };
    sms_.OnSMSAccepted = [this](AnsiString id) { log.push_back("accepted " + id); };
    sms_.OnSMSTransmitted = [this](AnsiString id) { log.push_back("transmitted " + id); };
    sms_.OnSMSDelivered = [this](AnsiString id) { log.push_back("delivered " + id); };
    sms_.OnSMSUndeliverable = [this](AnsiString id) { log.push_back("undeliverable " + id); };
    sms_.OnSMSReceived = [this](WideString, WideString, WideString text, WideString, WideString) {
      log.push_back("received " + Narrow(text));
    };
  }

  TTavroSMSServer& Sms() { return sms_; }
  std::size_t Count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }
  bool PumpFor(const std::string& line, milliseconds timeout = 10s) const {
    return ProcessMessagesUntil([&] { return Count(line) > 0; }, timeout);
  }
  std::string Log() const {
    std::string all;
    for (const std::string& l : log) all += l + "\n";
    return all;
  }

  std::vector<std::string> log;

 private:
  TTavroSMSServer sms_;
};

class ComponentGone : public EndToEnd {
 protected:
  std::unique_ptr<Host> Connected(const std::string& user = "admin", const std::string& password = kDefaultPassword) {
    EXPECT_TRUE(kFastDriver);
    auto host = std::make_unique<Host>(engine_->Port(), user, password);
    host->Sms().SetActive(true);
    EXPECT_TRUE(host->PumpFor("connected")) << host->Log();
    return host;
  }

  std::string Send(Host& host, const WideString& to, const WideString& text) {
    AnsiString id;
    host.Sms().SendSMS(to, text, id);
    return id;
  }
};

TEST_F(ComponentGone, ItsLinkEndsAndWhatComesForItsAccountWaitsForTheNextBind) {
  LinksFile("");  // the folder, for the accounts
  const std::string accounts = linksDir_ + "/accounts.txt";
  std::ofstream(accounts) << "alice s3cret +4911111\nbob other +4922222\n";
  Engine({"--accounts", accounts});

  std::unique_ptr<Host> bob = Connected("bob", "other");
  ASSERT_TRUE(engine_->WaitForLine("as \"bob\": ok", 2s));
  bob.reset();  // online, and never told to disconnect
  EXPECT_TRUE(engine_->WaitForLine("unbind", 3s)) << "the destroyed component's link stayed bound";

  // A message for bob meanwhile is nobody's to take: the engine keeps it for bob's next bind.
  std::unique_ptr<Host> alice = Connected("alice", "s3cret");
  const std::string id = Send(*alice, u"+4922222", u"are you there");
  ASSERT_TRUE(alice->PumpFor("accepted " + id)) << alice->Log();
  ProcessMessagesUntil([] { return false; }, 300ms);
  std::unique_ptr<Host> next = Connected("bob", "other");
  EXPECT_TRUE(next->PumpFor("received are you there", 5s)) << next->Log();
  EXPECT_EQ(next->Count("received are you there"), 1u);
}

// Inbox rows of the SQLite store for owner names ending in suffix.
long long InboxRows(const std::string& file, const std::string& suffix) {
  sqlite3* db = nullptr;
  long long rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM inbox WHERE substr(owner, -length(?1)) = ?1", -1, &s, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(s, 1, suffix.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) rows = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return rows;
}

// A report is raised only by the component that sent the message (or a later run of its
// owner): another one that receives the receipt raises nothing, and with a store the receipt
// waits in the destroyed one's inbox, for a program that takes its owner name again.
TEST_F(ComponentGone, AReceiptForItsMessageIsRaisedByNoOtherComponent) {
  LinksFile("");
  const struct {
    const char* name;
    std::string store;
    bool offlineFirst;  // switched off before it is destroyed: its driver hears of it only then
  } cases[] = {
      {"sqlite", linksDir_ + "/receipts-1.sqlite", false},
      {"sqlite, switched off first", linksDir_ + "/receipts-2.sqlite", true},
      {"memory", "", false},
      {"memory, switched off first", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinksFile("[[link]]\nreceipt_store = \"" + (c.store.empty() ? std::string("memory") : "sqlite:" + c.store) +
              "\"\n");
    // Each receipt goes to the next bound session of the account, whichever sent the message. A
    // component switched off first is found gone only when its report is offered: the receipt
    // is refused for now then, and comes again.
    Engine({"--receipts-to", "any", "--receipt-delay", "1500", "--retry-delay", "200"});
    std::unique_ptr<Host> a = Connected();
    std::unique_ptr<Host> b = Connected();
    const std::string id = Send(*a, u"+15550001", u"Hello");
    ASSERT_TRUE(a->PumpFor("transmitted " + id)) << a->Log();
    if (c.offlineFirst) {
      a->Sms().SetActive(false);
      ASSERT_TRUE(a->PumpFor("disconnected")) << a->Log();
    }
    const std::string instance = "/" + std::to_string(a->Sms().InstanceNumber());
    a.reset();  // before the final receipt

    // B's own message, sent after: its final receipt comes after A's, on B's session too.
    const std::string own = Send(*b, u"+15550001", u"Hello");
    ASSERT_TRUE(b->PumpFor("delivered " + own, 5s)) << b->Log();
    EXPECT_EQ(b->Count("delivered " + id), 0u) << "raised by another component: " << b->Log();
    EXPECT_EQ(b->Count("transmitted " + id), 0u) << b->Log();
    if (!c.store.empty()) {
      EXPECT_TRUE(ProcessMessagesUntil([&] { return InboxRows(c.store, instance) == 1; }, 5s))
          << "not in the inbox of A's owner: " << InboxRows(c.store, instance);
    }
    b->Sms().SetActive(false);
    b->PumpFor("disconnected", 3s);
  }
}

// What the driver handed to a component's queue is acknowledged to the SMSC only once the
// component's thread raised it: a component destroyed while its thread was busy elsewhere had
// nothing acknowledged that it never raised.
TEST(ComponentGoneQueue, WhatItsThreadNeverRaisedWasNeverAcknowledged) {
  ASSERT_TRUE(kFastDriver);
  constexpr std::uint32_t kIncoming = 20;
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed before its thread raised them" : "raised");
    test::ScriptedPeer peer;
    auto sms = std::make_unique<TTavroSMSServer>();
    sms->ServerIP = "127.0.0.1";
    sms->ServerPort = peer.Port();
    bool connected = false;
    std::size_t received = 0;
    sms->OnServerConnected = [&] { connected = true; };
    sms->OnSMSReceived = [&](WideString, WideString, WideString, WideString, WideString) { ++received; };
    sms->SetActive(true);
    ASSERT_TRUE(peer.AcceptAndBind());
    ASSERT_TRUE(ProcessMessagesUntil([&] { return connected; }, 5s));

    for (std::uint32_t i = 0; i < kIncoming; ++i) {
      smpp::ShortMessage sm;
      sm.source_addr_ton = 1;
      sm.source_addr = "19995550101";
      sm.destination_addr = "15550002";
      sm.short_message = "in " + std::to_string(i);
      peer.Send(smpp::Pdu{smpp::cmd::DeliverSm, 0, 100 + i, sm});
    }
    // Answered after the deliveries before it were handed over: what was acknowledged by then
    // came before its answer.
    peer.Send(smpp::Pdu{smpp::cmd::EnquireLink, 0, 500, smpp::Empty{}});
    std::size_t acknowledged = 0, refused = 0;
    auto readUntil = [&](std::uint32_t command) {
      while (auto pdu = peer.Read()) {
        if (pdu->command_id == smpp::cmd::DeliverSmResp)
          ++(pdu->command_status == smpp::status::ROK ? acknowledged : refused);
        if (pdu->command_id == command) return true;
      }
      return false;
    };
    ASSERT_TRUE(readUntil(smpp::cmd::EnquireLinkResp));
    EXPECT_EQ(acknowledged, 0u) << "acknowledged before the component's thread raised them";

    if (!destroyed) {
      ASSERT_TRUE(ProcessMessagesUntil([&] { return received == kIncoming; }, 5s));
      while (acknowledged < kIncoming) {
        auto pdu = peer.Read();
        ASSERT_TRUE(pdu) << acknowledged << " acknowledged";
        if (pdu->command_id == smpp::cmd::DeliverSmResp && pdu->command_status == smpp::status::ROK) ++acknowledged;
      }
      sms->SetActive(false);
      ASSERT_TRUE(readUntil(smpp::cmd::Unbind));
      continue;
    }
    sms.reset();  // its thread never ran: the 20 are still in its queue
    ASSERT_TRUE(readUntil(smpp::cmd::Unbind));
    EXPECT_EQ(acknowledged, 0u);
    EXPECT_EQ(received, 0u);
  }
}

}  // namespace
}  // namespace tavro
