// What a careless or hostile client cannot make the engine do: hold connections that never bind
// or have gone quiet, spin when it runs out of descriptors, hold memory without bound, send as
// another account's number, guess passwords quickly, or flood its log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <set>

#include <cerrno>
#include <cstring>

#include "engine/EventLog.h"
#include "smpp/Receipt.h"
#include "tavro/DefaultPassword.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/InProcessEngine.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

std::size_t CountLines(const EngineProcess& engine, const std::string& what) {
  const auto lines = engine.Lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
}

// ---- bind and idle timeouts

TEST(EngineTimeouts, ConnectionsThatDoNotBindInTimeAreClosedBoundOnesStay) {
  InProcessEngine engine({"--bind-timeout", "300", "--bind-fail-delay", "0"});
  RawClient silent(engine.Port());
  RawClient refused(engine.Port());
  EXPECT_EQ(refused.Bind(cmd::BindTransceiver, "admin", "wrong"), st::RINVPASWD);
  auto bound = BoundClient(engine.Port());
  // Their clocks start when the engine takes them.
  ASSERT_TRUE(engine.WaitForLines("connected from", 3, 5s));
  engine.Advance(299ms);
  EXPECT_EQ(engine.CountLines("closed"), 0u) << "closed before its bind timeout";
  EXPECT_TRUE(refused.Request(smpp::MakeEnquireLink(0)));
  engine.Advance(1ms);
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_TRUE(refused.WaitClosed(5s)) << "a refused bind does not restart the clock";
  EXPECT_EQ(engine.CountLines("closed (no bind within 300 ms)"), 2u);
  EXPECT_TRUE(bound->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(bound->Closed());
}

TEST(EngineTimeouts, BoundSessionsThatGoQuietAreClosedActiveOnesStay) {
  InProcessEngine engine({"--idle-timeout", "1000"});
  auto quiet = BoundClient(engine.Port());
  auto active = BoundClient(engine.Port());
  // The active one says something every 100 ms; nothing is read from the quiet one after its bind.
  for (int step = 1; step <= 15; ++step) {
    ASSERT_TRUE(active->Request(smpp::MakeEnquireLink(0)));
    engine.Advance(100ms);
    if (step == 9) {
      EXPECT_EQ(engine.CountLines("closed"), 0u) << "closed before it was idle for 1000 ms";
    } else if (step == 10) {
      EXPECT_TRUE(engine.WaitForLine("closed (idle for 1000 ms)", 5s));
    }
  }
  EXPECT_TRUE(quiet->WaitClosed(5s));
  EXPECT_FALSE(active->Closed());
  EXPECT_TRUE(active->Request(smpp::MakeEnquireLink(0)));
  EXPECT_EQ(engine.CountLines("closed"), 1u);
}

// ---- memory

// The engine's resident memory, from /proc.
std::size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The sanitizers keep freed memory aside and shadow what is in use: resident memory says little
// about the engine's own bounds there, so only the plain build checks it.
constexpr bool kResidentMemoryMeansSomething =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

constexpr std::size_t kPayload = 60'000;
constexpr std::uint32_t kFlood = 1500;  // 90 MB of message text

smpp::ShortMessage BigMessage(const std::string& to, std::uint8_t registeredDelivery = 0) {
  auto sm = TextMessage(to, "", registeredDelivery);
  sm.tlvs.Set(smpp::tag::MessagePayload, std::string(kPayload, 'm'));
  return sm;
}

struct Outcome {
  std::uint32_t ok = 0;
  std::uint32_t queueFull = 0;
  std::uint32_t throttled = 0;
  std::uint32_t other = 0;
  std::set<std::uint32_t> unanswered;  // sequence numbers
};

bool AnswersOneOf(const Outcome& outcome, const smpp::Pdu& p) {
  return p.command_id == cmd::SubmitSmResp && outcome.unanswered.count(p.sequence_number);
}

void Count(Outcome& outcome, const smpp::Pdu& resp) {
  outcome.unanswered.erase(resp.sequence_number);
  if (resp.command_status == st::ROK) ++outcome.ok;
  else if (resp.command_status == st::RMSGQFUL) ++outcome.queueFull;
  else if (resp.command_status == st::RTHROTTLED) ++outcome.throttled;
  else ++outcome.other;
}

// Reads answers to the outcome's unanswered submits until all came, or none for patience.
void Collect(RawClient& client, Outcome& outcome, std::chrono::milliseconds patience) {
  while (!outcome.unanswered.empty()) {
    const auto resp = client.Next([&](const smpp::Pdu& p) { return AnswersOneOf(outcome, p); }, patience);
    if (!resp) return;
    Count(outcome, *resp);
  }
}

// Whatever the engine sent before it answers an enquire_link now.
void AnsweredSoFar(RawClient& client, Outcome& outcome) {
  if (!client.Request(smpp::MakeEnquireLink(0), 30s)) ADD_FAILURE() << "enquire_link not answered";
  Collect(client, outcome, 0ms);
}

// Deliveries that came before the answer to an enquire_link sent now: none, when a test has read
// all it expects.
std::uint32_t DeliveriesLeft(RawClient& client) {
  if (!client.Request(smpp::MakeEnquireLink(0), 30s)) ADD_FAILURE() << "enquire_link not answered";
  std::uint32_t left = 0;
  while (client.NextDeliver(0ms)) ++left;
  return left;
}

// Sends the submits pipelined, reading nothing meanwhile.
Outcome Send(RawClient& client, const smpp::ShortMessage& sm, std::uint32_t count) {
  Outcome outcome;
  std::string bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t seq = client.NextSeq();
    outcome.unanswered.insert(seq);
    smpp::Encode(smpp::Pdu{cmd::SubmitSm, 0, seq, sm}, bytes);
    if (bytes.size() > (1u << 20)) {
      client.SendBytes(bytes);
      bytes.clear();
      if (client.SendFailed()) return outcome;
    }
  }
  client.SendBytes(bytes);
  return outcome;
}

// Sends the submits pipelined and collects the answers that come before the engine answers an
// enquire_link sent after them (those it holds back come later).
Outcome Flood(RawClient& client, const smpp::ShortMessage& sm, std::uint32_t count) {
  Outcome outcome = Send(client, sm, count);
  AnsweredSoFar(client, outcome);
  return outcome;
}

// A client that never answers its deliver_sm while it sends large messages to the echo number:
// the engine holds its deliveries and submits up to the session's bound, refuses the rest with
// ESME_RMSGQFUL, and delivers every message it took once the client answers.
TEST(EngineMemory, ASessionThatDoesNotAnswerCannotMakeTheEngineHoldMoreThanItsBound) {
  EngineProcess engine({"--window", "8", "--max-session-memory", "8"});
  auto client = BoundClient(engine.Port());
  client->AutoAnswer(false);
  const std::size_t before = ResidentBytes(engine.Pid());
  // The first answers come at once; those held back come only when the client answers.
  Outcome first = Flood(*client, BigMessage("+19995550101"), kFlood);
  const std::size_t during = ResidentBytes(engine.Pid());
  EXPECT_GT(first.queueFull, kFlood / 2) << "refused beyond the bound";
  EXPECT_EQ(first.other, 0u);
  if (kResidentMemoryMeansSomething) {
    EXPECT_LT(during - std::min(during, before), 48u << 20)
        << "an 8 MiB bound, with a generous margin; before " << before << ", during " << during;
  }

  // Now the client answers (also what it read before): the submits held back are answered, and
  // every message taken comes back.
  EXPECT_FALSE(first.unanswered.empty()) << "some were held back";
  client->AutoAnswer(true);
  std::uint32_t echoes = 0;
  Outcome& all = first;
  while (!all.unanswered.empty() || echoes < all.ok) {
    const auto pdu =
        client->Next([&](const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm || AnswersOneOf(all, p); }, 5s);
    if (!pdu) break;
    if (pdu->command_id == cmd::SubmitSmResp) {
      Count(all, *pdu);
      continue;
    }
    ++echoes;
    client->Send(smpp::Pdu{cmd::DeliverSmResp, st::ROK, pdu->sequence_number, smpp::SmResp{}});
  }
  EXPECT_TRUE(all.unanswered.empty()) << all.unanswered.size() << " submits never answered";
  EXPECT_EQ(all.ok + all.queueFull, kFlood);
  echoes += DeliveriesLeft(*client);
  EXPECT_EQ(echoes, all.ok) << "every message taken was delivered, once";
  engine.Stop();
  EXPECT_EQ(engine.ExitCode(), 0);
  const auto lines = engine.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().find("dropped"), std::string::npos) << lines.back();
}

// The most a socket's buffer may grow to (the kernel's tcp_rmem or tcp_wmem).
std::size_t TcpBufferMax(const char* which) {
  std::ifstream in(std::string("/proc/sys/net/ipv4/") + which);
  std::size_t low = 0, initial = 0, max = 0;
  in >> low >> initial >> max;
  return max ? max : 6u << 20;
}

// A client that pipelines its submits and answers deliver_sm on the same socket, but reads slowly
// (here: only once it has sent them all), with blocking writes. The engine reads on however much
// output waits for it: beyond its bound it answers further submits ESME_RTHROTTLED rather than
// make more, so the client slows down instead of hanging in a write while the engine waits for
// it to read.
TEST(EngineFlowControl, APipeliningClientThatReadsSlowlyGetsEveryAnswer) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  client->LimitReceiveBuffer(64 << 10);
  client->SetSendTimeout(5s);
  // More than the engine's output bound (4 MiB) and what the kernel holds of it, and what the
  // kernel would hold of the submits if the engine stopped reading: the engine's receive buffer
  // and this side's send buffer.
  const std::size_t kernel = TcpBufferMax("tcp_rmem") + 2 * TcpBufferMax("tcp_wmem");
  const auto count = static_cast<std::uint32_t>((kernel + (8u << 20)) / kPayload);
  Outcome outcome = Send(*client, BigMessage("+19995550101"), count);
  ASSERT_FALSE(client->SendFailed()) << "the engine stopped reading while its output waited for the client";

  // Now it reads (and answers each echo as it reads it).
  std::uint32_t echoes = 0;
  while (!outcome.unanswered.empty() || echoes < outcome.ok) {
    const auto pdu = client->Next(
        [](const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm || p.command_id == cmd::SubmitSmResp; }, 5s);
    if (!pdu) break;
    if (pdu->command_id == cmd::DeliverSm) {
      ++echoes;
      continue;
    }
    outcome.unanswered.erase(pdu->sequence_number);
    if (pdu->command_status == st::ROK) ++outcome.ok;
    else if (pdu->command_status == st::RTHROTTLED) ++outcome.throttled;
    else ++outcome.other;
  }
  EXPECT_TRUE(outcome.unanswered.empty()) << outcome.unanswered.size() << " of " << count << " submits never answered";
  EXPECT_EQ(outcome.ok + outcome.throttled, count) << outcome.other << " other answers";
  EXPECT_GT(outcome.throttled, 0u) << "throttled while the output was over its bound";
  EXPECT_EQ(echoes, outcome.ok) << "every message taken was delivered";
  // Nothing more came before the answer to this.
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm; }, 0ms));
  ExpectCleanExit(engine);
}

// An account's own bound covers what it holds without any session: messages for it while it is
// not bound, and receipts and echoes waiting for their delay.
TEST(EngineMemory, AnAccountHoldsNoMoreThanItsBoundWhateverHoldsItsMessages) {
  TempFile accounts("alice pwA +4911111\nbob pwB +4922222\n");
  EngineProcess engine({"--accounts", accounts.Path(), "--max-account-memory", "8", "--receipt-delay", "1000"});
  auto alice = BoundClient(engine.Port(), "alice", "pwA", cmd::BindTransmitter);
  const std::size_t before = ResidentBytes(engine.Pid());
  const Outcome forBob = Flood(*alice, BigMessage("+4922222"), kFlood);            // bob is not bound
  const Outcome echoes = Flood(*alice, BigMessage("+19995550101", 0x01), kFlood);  // wait for their receipts
  const std::size_t during = ResidentBytes(engine.Pid());
  for (const auto* o : {&forBob, &echoes}) {
    EXPECT_EQ(o->ok + o->queueFull, kFlood);
    EXPECT_GT(o->queueFull, kFlood / 2);
    EXPECT_LE(o->ok * kPayload, 8u << 20) << "taken beyond the account's bound";
  }
  if (kResidentMemoryMeansSomething) {
    EXPECT_LT(during - std::min(during, before), 48u << 20)
        << "two accounts' 8 MiB bounds, with a generous margin; before " << before << ", during " << during;
  }
  // Everything taken arrives.
  auto bob = BoundClient(engine.Port(), "bob", "pwB");
  std::uint32_t got = 0;
  while (got < forBob.ok && bob->NextDeliver(5s)) ++got;
  EXPECT_EQ(got + DeliveriesLeft(*bob), forBob.ok);
  auto aliceReceives = BoundClient(engine.Port(), "alice", "pwA", cmd::BindReceiver);
  std::uint32_t echoed = 0, receipts = 0;
  while (echoed + receipts < 2 * echoes.ok) {
    const auto sm = aliceReceives->NextDeliver(5s);  // the receipts after their second
    if (!sm) break;
    (sm->esm_class & smpp::esm::TypeMask) ? ++receipts : ++echoed;
  }
  EXPECT_EQ(echoed, echoes.ok);
  EXPECT_EQ(receipts, echoes.ok);
  EXPECT_EQ(DeliveriesLeft(*aliceReceives), 0u);
  ExpectCleanExit(engine);
}

// ---- sender addresses

// Who may send as whom: an account's phone number is its own; an alphanumeric sender and a
// number no account owns are anybody's.
TEST(EngineSource, AnAccountCannotSendAsAnotherAccountsNumber) {
  TempFile accounts("alice pwA +4911111\nbob pwB +4922222\ncarol pwC\n");
  for (const bool relaxed : {false, true}) {
    SCOPED_TRACE(relaxed ? "--any-source" : "default");
    std::vector<std::string> args{"--accounts", accounts.Path(), "--receipt-delay", "0"};
    if (relaxed) args.push_back("--any-source");
    EngineProcess engine(args);
    auto alice = BoundClient(engine.Port(), "alice", "pwA");
    auto carol = BoundClient(engine.Port(), "carol", "pwC");
    struct Case {
      const char* what;
      RawClient& from;
      std::uint8_t ton;
      std::string source;
      bool othersNumber;
    };
    const Case cases[] = {
        {"own number", *alice, 1, "4911111", false},
        {"no source", *alice, 0, "", false},
        {"nobody's number", *alice, 1, "4933333", false},
        {"alphanumeric", *alice, 5, "Alice Co", false},
        {"bob's number", *alice, 1, "4922222", true},
        {"bob's number, unknown TON", *alice, 0, "4922222", true},
        {"bob's number with its plus", *alice, 0, "+4922222", true},
        {"bob's number as an alphanumeric sender", *alice, 5, "4922222", true},
        {"an account without a number, bob's", *carol, 1, "4922222", true},
    };
    for (const auto& c : cases) {
      auto sm = TextMessage("+4916000001", c.what, 0x01);
      sm.source_addr_ton = c.ton;
      sm.source_addr = c.source;
      const auto resp = c.from.Submit(sm);
      ASSERT_TRUE(resp) << c.what;
      const bool refused = c.othersNumber && !relaxed;
      EXPECT_EQ(resp->command_status, refused ? st::RINVSRCADR : st::ROK) << c.what;
      // An accepted submit has a receipt. A refused one has none: the next receipt is that of a
      // marker sent after it (receipts come in the order of their submits).
      std::optional<smpp::Pdu> marked = resp;
      if (refused) marked = c.from.Submit(TextMessage("+4916000001", "marker", 0x01));
      ASSERT_TRUE(marked && marked->command_status == st::ROK) << c.what;
      const auto receipt = c.from.NextDeliver(5s);
      ASSERT_TRUE(receipt) << c.what;
      const auto info = smpp::ReadReceipt(*receipt);
      ASSERT_TRUE(info) << c.what;
      EXPECT_EQ(info->id, std::get<smpp::SmResp>(marked->body).message_id) << c.what;
    }
  }
}

// ---- password guessing

TEST(EngineBindGuard, FailedBindsAreAnsweredLaterAndLaterThenTheLinkIsClosed) {
  InProcessEngine engine({"--bind-fail-delay", "100"});
  // Five guesses in one write: each answer is held back twice as long as the one before, and the
  // third failure closes the link, so the last two are never tried.
  RawClient guesser(engine.Port());
  std::string binds;
  std::vector<std::uint32_t> seqs;
  for (int i = 0; i < 5; ++i) {
    smpp::Bind bind;
    bind.system_id = "admin";
    bind.password = "guess" + std::to_string(i);
    seqs.push_back(guesser.NextSeq());
    smpp::Encode(smpp::MakeBind(cmd::BindTransceiver, seqs.back(), bind), binds);
  }
  guesser.SendBytes(binds);
  // Held back: nothing has come a moment before its time (the engine has written what it had
  // to by the time Advance returns, and the loopback passes it on at once).
  const auto heldBack = [](RawClient& client, std::uint32_t seq) {
    client.ReadArrived();
    return !client.ResponseTo(seq, 0ms);
  };
  for (int i = 0; i < 3; ++i) {
    const auto seq = seqs[static_cast<std::size_t>(i)];
    ASSERT_TRUE(engine.WaitForLines("refused, ESME_RINVPASWD", static_cast<std::size_t>(i + 1), 5s)) << "guess " << i;
    engine.Advance(100ms * (1 << i) - 1ms);
    EXPECT_TRUE(heldBack(guesser, seq)) << "guess " << i << " answered too soon";
    engine.Advance(1ms);
    const auto resp = guesser.ResponseTo(seq);
    ASSERT_TRUE(resp) << "guess " << i;
    EXPECT_EQ(resp->command_status, st::RINVPASWD);
  }
  EXPECT_TRUE(guesser.WaitClosed(5s));
  EXPECT_FALSE(guesser.ResponseTo(seqs[3], 0ms));
  EXPECT_TRUE(engine.WaitForLine("closed (3 failed binds)", 5s));

  // A new connection from the same address starts where the address left off: its fourth failure.
  RawClient again(engine.Port());
  smpp::Bind bind;
  bind.system_id = "nobody";
  bind.password = "x";
  const std::uint32_t seq = again.NextSeq();
  again.Send(smpp::MakeBind(cmd::BindTransceiver, seq, bind));
  ASSERT_TRUE(engine.WaitForLine("refused, ESME_RINVSYSID", 5s));
  engine.Advance(799ms);
  EXPECT_TRUE(heldBack(again, seq)) << "answered too soon";
  engine.Advance(1ms);
  const auto resp = again.ResponseTo(seq);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::RINVSYSID);
  // The right password is never held back, and binds: with the clock standing still.
  EXPECT_EQ(again.Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::ROK);
}

// ---- the log

TEST(EngineLog, PdusThatEachWriteALineAreLoggedAFewTimesThenCounted) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  constexpr std::uint32_t kEach = 3000;
  std::string flood;
  for (std::uint32_t i = 0; i < kEach; ++i) {
    smpp::Encode(smpp::MakeSubmitResp(1000u + i, st::ROK, "1"), flood);  // responses to nothing
    smpp::Encode(smpp::Pdu{cmd::GenericNack, st::RSYSERR, 900000u + i, smpp::Empty{}}, flood);
    // A command the engine does not offer: header only.
    for (const std::uint32_t v : {16u, 0x99u, 0u, 500000u + i})
      for (int shift = 24; shift >= 0; shift -= 8) flood += static_cast<char>((v >> shift) & 0xFF);
  }
  client->SendBytes(flood);
  // Every one of them is still answered as before.
  for (std::uint32_t i = 0; i < kEach; ++i) {
    const auto nack = client->ResponseTo(500000u + i);
    ASSERT_TRUE(nack) << i;
    EXPECT_EQ(nack->command_status, st::RINVCMDID);
  }
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  engine.Stop();
  for (const char* what : {"ignored unexpected submit_sm_resp", "generic_nack from the client", "unsupported "}) {
    EXPECT_LE(CountLines(engine, what), engine::EventLog::kRepeatBurst + 1) << what;
    EXPECT_GE(CountLines(engine, what), 2u) << what << ": the first lines and the count of the rest";
  }
  EXPECT_EQ(
      CountLines(engine, "(" + std::to_string(kEach - 5) +
                             " more lines like this one in the last 10 s were not printed) session 1: unsupported"),
      1u);
}

// ---- out of file descriptors

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// In the test's process, whose descriptors the engine shares: the connections are made while
// the engine's thread is held, and then the process has none left for the engine to take them.
TEST(EngineDescriptors, OutOfDescriptorsItPausesAcceptingLogsOnceAndServesTheBoundSessions) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan checks a vtable it has not seen by writing it to a pipe; in a process with no
  // descriptor left that fails, and it reports a vptr fault that is not there (and cannot
  // symbolize it to honour a suppression). The plain and TSan builds run this test.
  GTEST_SKIP() << "UBSan's vptr check needs free descriptors";
#endif
  InProcessEngine engine;
  auto bound = BoundClient(engine.Port());
  engine.Hold();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(engine.Port()));  // in the queue
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The test's own limit comes back however the test ends.
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};
  // Counted with the descriptor that reads the list: room for one more connection, then accept
  // fails with EMFILE.
  const rlimit lowered{OpenDescriptors(getpid()), before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0) << std::strerror(errno);
  engine.Release();
  ASSERT_TRUE(engine.WaitForLine("accept failed", 5s));
  // While it cannot accept (trying again every 100 ms), the bound session is served as before.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(bound->Request(smpp::MakeEnquireLink(0)));
    engine.Advance(100ms);
  }
  const auto resp = bound->Submit(TextMessage("+19995550101", "still here"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::ROK);
  ASSERT_TRUE(bound->NextDeliver());
  EXPECT_EQ(engine.CountLines("accept failed"), 1u) << "one line per interval, not one per attempt";

  // Room again: what waited in the queue is accepted at the next try, and new clients bind.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0) << std::strerror(errno);
  idle.clear();
  engine.Advance(100ms);
  auto later = BoundClient(engine.Port());
  EXPECT_TRUE(later->Request(smpp::MakeEnquireLink(0)));
  EXPECT_TRUE(engine.Stop());
  // The attempts that were not printed are counted at the end.
  EXPECT_EQ(engine.CountLines("were not printed) accept failed"), 1u);
}

}  // namespace
}  // namespace tavro::test
