// A session's notifications keep the order of their events while a "sendSuccess" waits for its
// entry to be written: the test holds the SQLite file's write lock, so the write waits as long
// as the test likes, against a scripted SMSC.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "driver/DriverInstance.h"
#include "driver/IoThread.h"
#include "driver/NotificationBacklog.h"
#include "tests/driver/SessionFixture.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
namespace cmd = smpp::cmd;
namespace status = smpp::status;
using test::Notification;

// Holds the write lock of an SQLite file while it lives (readers still read: WAL).
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

class NotificationOrderTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    Config c = test::FastConfig();
    c.receipt_store = "sqlite:" + file_;
    Online(c);
    if (HasFatalFailure()) return;
    // The store's thread opens the file by itself; the lock must find it there.
    for (int i = 0; i < 500 && !std::filesystem::exists(file_ + "-wal"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(file_ + "-wal"));
  }

  void SendIncoming(const std::string& text, std::uint32_t seq) {
    smpp::ShortMessage sm;
    sm.source_addr_ton = 1;
    sm.source_addr = "19995550101";
    sm.destination_addr = "19995550102";
    sm.short_message = text;
    peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, seq, sm});
  }

  // What the host saw, each as a short name: "ok:ID", "report:ID", "in:TEXT" or the command.
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const Notification& n : recorder_.All()) {
      if (n.command == "sendSuccess") {
        out.push_back("ok:" + n.payload.substr(0, n.payload.find(';')));
      } else if (n.command == "envelope") {
        TEnvelope e("");
        e.FromXML(n.payload);
        out.push_back(e.MessageType() == "DELIVERYREPORT" ? "report:" + e.CallbackId + "=" + e.Message
                                                          : "in:" + e.Message);
      } else if (n.command != "connectionState") {
        out.push_back(n.command);
      }
    }
    return out;
  }

  test::TempDir dir_;
  std::string file_ = dir_ / "receipts.sqlite";
};

TEST_F(NotificationOrderTest, ASendSuccessWaitingForItsWriteHoldsBackWhatCameAfterIt) {
  {
    WriteLock lock(file_);
    Send("7001");
    Answer(Submit(), status::ROK, "a1");
    SendReceipt("a1", "DELIVRD", 31);
    SendIncoming("after the receipt", 32);
    // Nothing may overtake the "sendSuccess" that waits, and what waits is not answered yet:
    // once the marker after them is answered, both were handled.
    const auto before = peer_.Marker();
    ASSERT_TRUE(before) << "the marker was not answered";
    for (const smpp::Pdu& pdu : *before) EXPECT_NE(pdu.command_id, cmd::DeliverSmResp) << pdu.sequence_number;
    EXPECT_EQ(Seen(), std::vector<std::string>{});
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(peer_.ReadCommand(cmd::DeliverSmResp));
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", 2));
  const std::vector<std::string> expected = {"ok:7001", "report:7001=0", "in:after the receipt"};
  EXPECT_EQ(Seen(), expected);
}

TEST_F(NotificationOrderTest, ReadingStopsOnlyOnceWhatWaitsBehindTheWritePassesItsBound) {
  constexpr std::uint32_t kIncoming = NotificationBacklog::kMaxWaiting + 100;
  {
    WriteLock lock(file_);
    Send("7002");
    Answer(Submit(), status::ROK, "b1");
    // A few waiting notifications do not stop the link: the SMSC is still read and answered.
    peer_.Send(smpp::Pdu{cmd::EnquireLink, 0, 40, smpp::Empty{}});
    ASSERT_TRUE(peer_.ReadCommand(cmd::EnquireLinkResp));
    const std::uint32_t heldBefore = test::LinksHeld();
    const std::uint64_t handledBefore = ReadingProbe::handled.load();
    for (std::uint32_t i = 0; i < kIncoming; ++i) SendIncoming("in " + std::to_string(i), 100 + i);
    peer_.Send(smpp::Pdu{cmd::EnquireLink, 0, 41, smpp::Empty{}});
    // Beyond the bound nothing more is read: the link holds before it comes to the last
    // deliver_sm, let alone the enquire_link behind them.
    ASSERT_TRUE(test::WaitForReadingHeld(heldBefore)) << "the link never stopped reading";
    const std::uint64_t handled = ReadingProbe::handled.load() - handledBefore;
    EXPECT_GE(handled, NotificationBacklog::kMaxWaiting) << "the link stopped before the bound";
    EXPECT_LT(handled, kIncoming) << "the link read on past the bound";
    EXPECT_EQ(Seen(), std::vector<std::string>{});
  }
  ASSERT_TRUE(peer_.ReadCommand(cmd::EnquireLinkResp));
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", kIncoming));
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), kIncoming + 1);
  EXPECT_EQ(seen[0], "ok:7002");
  for (std::uint32_t i = 0; i < kIncoming; ++i) ASSERT_EQ(seen[i + 1], "in:in " + std::to_string(i));
}

// A receipt that comes on another session of the link is told through the instance that sent
// its message; the SMSC gets its answer only once that instance's component has taken it.
TEST(RoutedReceipt, IsAnsweredOnlyOnceItsOwnersComponentTookIt) {
  Config c = test::FastConfig();
  c.receipt_store = "memory";
  test::ScriptedPeer smsc;       // takes both clients of the one address
  test::ScriptedPeer ownerLink;  // then holds the owner's connection
  test::Recorder owner, other;
  IoThread io;
  io.Start();
  {
    DriverInstance sender(io.Context(), c, owner.Function());
    DriverInstance receiver(io.Context(), c, other.Function());
    const Login login{"127.0.0.1", smsc.Port(), "user", "pw"};
    sender.SetLogin(login);
    sender.Connect();
    ASSERT_TRUE(smsc.AcceptAndBind());
    ASSERT_TRUE(owner.WaitFor("connectionState", "online"));
    smsc.HandOver(ownerLink);
    receiver.SetLogin(login);
    receiver.Connect();
    ASSERT_TRUE(smsc.AcceptAndBind());
    ASSERT_TRUE(other.WaitFor("connectionState", "online"));

    ASSERT_EQ(sender.Envelope(test::EnvelopeText(test::EnvelopeFields().Id("7101")).c_str()), std::nullopt);
    auto submit = ownerLink.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    ownerLink.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "c1"));
    ASSERT_TRUE(owner.WaitFor("sendSuccess", "7101"));

    owner.SetBusy(true);
    smsc.Send(test::ReceiptPdu("c1", "DELIVRD", 61));
    const auto before = smsc.Marker();
    ASSERT_TRUE(before) << "the marker was not answered";
    for (const smpp::Pdu& pdu : *before) {
      EXPECT_NE(pdu.command_id, cmd::DeliverSmResp) << "answered before the owner took the report";
    }
    EXPECT_EQ(other.Count("envelope"), 0u);
    owner.SetBusy(false);
    const auto resp = smsc.ReadCommand(cmd::DeliverSmResp);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->sequence_number, 61u);
    EXPECT_TRUE(owner.WaitFor("envelope", "DELIVERYREPORT"));
  }
  io.Stop();
}

}  // namespace
}  // namespace tavro::driver
