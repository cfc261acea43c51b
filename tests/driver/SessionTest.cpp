// The session against a scripted SMSC: states and their notifications, requests and their
// timers, the window, throttling, receipts and incoming messages, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SessionFixture.h"
#include "component/TavroSMSServer.h"
#include "driver/DriverInstance.h"
#include "driver/IoThread.h"
#include "envelope/unEnvelope.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"
#include "tests/store/TempDir.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
using test::EnvelopeFields;
using test::EnvelopeText;
using test::FastConfig;
using test::Notification;
using test::Recorder;
namespace cmd = smpp::cmd;
namespace status = smpp::status;

// Keeps the notifications whose command begins with "connection", in their order: rfind with
// position 0 looks for a match at the start and nowhere else. Link events such as
// connectionLinkDown and connectionNoresponse stay in, while unknownError and the send results
// drop out, so a test can index the states without counting unrelated reports.
std::vector<Notification> States(const std::vector<Notification>& all) {
  std::vector<Notification> out;
  for (const Notification& n : all) {
    if (n.command.rfind("connection", 0) == 0) out.push_back(n);
  }
  return out;
}

// Gives the text of a submit without its concatenation header. When ReadPart recognises one part
// of a longer message, the part's payload is returned; otherwise short_message is the whole text.
// Callers can therefore join the parts of a long message and compare the result with what was
// sent. The PDU must carry a ShortMessage, since std::get throws for another body.
std::string MessageText(const smpp::Pdu& pdu) {
  const auto& sm = std::get<smpp::ShortMessage>(pdu.body);
  std::string payload;
  if (smpp::ReadPart(sm, payload)) return payload;
  return sm.short_message;
}

using SessionTest = test::SessionFixture;

// ---- Connection states ----

TEST_F(SessionTest, ConnectBindsWithTheLoginAndDisconnectUnbinds) {
  Online();
  EXPECT_EQ(peer_.LastBind().system_id, "user");
  EXPECT_EQ(peer_.LastBind().password, "pw");
  EXPECT_EQ(peer_.LastBind().interface_version, 0x34);

  driver_->Connect();  // already online: nothing changes
  driver_->Disconnect();
  auto unbind = peer_.ReadCommand(cmd::Unbind);
  ASSERT_TRUE(unbind);
  peer_.Send(smpp::MakeResponse(*unbind, status::ROK));
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
  EXPECT_TRUE(peer_.WaitForClose());

  driver_->Disconnect();  // while offline: reports nothing
  driver_->Connect();
  ASSERT_TRUE(peer_.AcceptAndBind());
  // The count of 2 matters: the first "online" is still in the recorder, and without the count
  // this wait would end at once, before the second bind was reported.
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "online", 2));
  const std::vector<Notification> expected = {
      {"connectionState", "connecting"}, {"connectionState", "online"}, {"connectionState", "offline"},
      {"connectionState", "connecting"}, {"connectionState", "online"},
  };
  // Comparing the whole list is what shows that the Connect while online and the Disconnect while
  // offline stayed silent: either one reporting something would add a sixth entry.
  EXPECT_EQ(recorder_.All(), expected);
}

TEST_F(SessionTest, AServerNameIsResolved) {
  Start();
  driver_->SetLogin(Login{"localhost", peer_.Port(), "user", "pw"});  // ::1 is tried too; the peer is on 127.0.0.1
  driver_->Connect();
  ASSERT_TRUE(peer_.AcceptAndBind());
  EXPECT_TRUE(recorder_.WaitFor("connectionState", "online"));
}

TEST_F(SessionTest, DisconnectDoesNotWaitLongForUnbindResp) {
  Online();
  driver_->Disconnect();
  // The unbind is read and left unanswered on purpose, so the offline that follows can come only
  // from the driver's own timeout.
  ASSERT_TRUE(peer_.ReadCommand(cmd::Unbind));
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));  // after unbind_timeout, unanswered
  EXPECT_TRUE(peer_.WaitForClose());
}

TEST_F(SessionTest, RefusedCredentialsStopUntilTheNextConnect) {
  for (std::uint32_t refusal : {status::RINVPASWD, status::RINVSYSID, status::RBINDFAIL}) {
    SCOPED_TRACE(smpp::StatusText(refusal));
    // Each refusal needs a driver of its own, so the fixture is torn down by hand between rounds.
    // The recorder is cleared as well, because the checks below index the states from 0 and count
    // exactly three. The manual clock is chosen before Start, as in the other tests that use it.
    TearDown();
    recorder_.Clear();
    UseManualClock();
    Start();
    driver_->Connect();
    ASSERT_TRUE(peer_.AcceptAndBind(refusal));
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
    const auto states = States(recorder_.All());
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], (Notification{"connectionState", "connecting"}));
    EXPECT_EQ(states[1].command, "connectionInvalidUser");
    EXPECT_NE(states[1].payload.find(smpp::StatusText(refusal)), std::string::npos);
    EXPECT_NE(states[1].payload.find("'user'"), std::string::npos);
    EXPECT_EQ(states[1].payload.find("pw"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(states[2], (Notification{"connectionState", "offline"}));

    // Well past any pause before a retry: none started.
    Advance(10 * FastConfig().backoff_max);
    EXPECT_EQ(States(recorder_.All()).size(), 3u) << "retried after a refused login";
    // Envelope returns a reason when it refuses a message and nullopt when it accepts one. After a
    // refused login there is no attempt that could carry the message, so it is turned away instead
    // of queued.
    EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), "not connected");
    driver_->Connect();  // the host asks again: a new attempt
    ASSERT_TRUE(peer_.AcceptAndBind());
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "online"));
  }
}

TEST_F(SessionTest, OtherBindRefusalsAreRetried) {
  Start();
  driver_->Connect();
  ASSERT_TRUE(peer_.AcceptAndBind(status::RSYSERR));
  ASSERT_TRUE(recorder_.WaitFor("unknownError", "ESME_RSYSERR"));
  // Nobody calls Connect a second time here, so this bind can come only from the driver's own
  // retry. That is the difference from a refused login, after which the driver waits for the host.
  ASSERT_TRUE(peer_.AcceptAndBind());
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "online"));
  EXPECT_EQ(recorder_.Count("connectionState", "connecting"), 2u) << "each attempt reports connecting";
}

TEST_F(SessionTest, InvalidLoginSettingsAreReportedWithoutAnAttempt) {
  // Each row gives a login, the notification it must cause and a piece of text that names the
  // fault. Port 70000 lies above 65535, the largest TCP port. SMPP gives system_id 16 octets and
  // password 9, each including the closing zero, which leaves 15 and 8 characters: the
  // 20-character name and the 9-character password are both too long.
  const struct {
    Login login;
    const char* command;
    const char* says;
  } cases[] = {
      {{"127.0.0.1", 0, "user", "pw"}, "unknownError", "port 0"},
      {{"127.0.0.1", 70000, "user", "pw"}, "unknownError", "port 70000"},
      {{"", 9334, "user", "pw"}, "unknownError", "ServerIP"},
      {{"127.0.0.1", 9334, "a-user-name-of-20-ch", "pw"}, "connectionInvalidUser", "15 characters"},
      {{"127.0.0.1", 9334, "user", "123456789"}, "connectionInvalidUser", "8 characters"},
  };
  for (const auto& c : cases) {
    TearDown();
    recorder_.Clear();
    Start();
    // The login is replaced after Start and before Connect, so the bad settings are the ones the
    // attempt would use.
    driver_->SetLogin(c.login);
    driver_->Connect();
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline")) << c.says;
    EXPECT_EQ(recorder_.Count(c.command, c.says), 1u) << c.says;
    // A host still sees "connecting" once, although the settings are never tried, and then
    // "offline". A second "connecting" would mean that the driver retries settings that cannot
    // work.
    EXPECT_EQ(recorder_.Count("connectionState", "connecting"), 1u) << c.says;
  }
}

TEST_F(SessionTest, DisconnectWhileBindingClosesWithoutUnbind) {
  Start();
  driver_->Connect();
  ASSERT_TRUE(peer_.Accept());
  // Reading the bind without answering it keeps the session between connected and bound, which is
  // the state this test needs. SMPP has no unbind for a session that was never bound, so the
  // driver can just close.
  ASSERT_TRUE(peer_.ReadCommand(cmd::BindTransceiver));
  driver_->Disconnect();
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
  EXPECT_TRUE(peer_.WaitForClose());
  // The list is compared in full, so a close that the host asked for must not also appear as a
  // lost link or as a missing bind answer.
  EXPECT_EQ(recorder_.All(),
            (std::vector<Notification>{{"connectionState", "connecting"}, {"connectionState", "offline"}}));
}

TEST_F(SessionTest, NoEngineMeansConnectingThenOfflineAndRetries) {
  Config config = FastConfig();
  Start(config);
  // The temporary peer lives until the end of this statement. It serves to find a port that was
  // free a moment ago, and once it is destroyed a connection to that port finds no listener.
  driver_->SetLogin(Login{"127.0.0.1", test::ScriptedPeer().Port(), "user", "pw"});  // nobody listens there
  driver_->Connect();
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline", 2));
  const auto all = recorder_.All();
  // Retries go on while the test looks, so the list may already be longer than the entries checked
  // here. Only a lower bound and the first three entries are stable.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], (Notification{"connectionState", "connecting"}));
  EXPECT_EQ(all[1], (Notification{"connectionState", "offline"}));
  EXPECT_EQ(all[2], (Notification{"connectionState", "connecting"}));
  // Ends the retries, which would otherwise go on until the fixture is torn down.
  driver_->Disconnect();
}

TEST_F(SessionTest, UnansweredBindIsNoResponseThenOffline) {
  Config config = FastConfig();
  config.response_timeout = 300ms;
  Start(config);
  driver_->Connect();
  ASSERT_TRUE(peer_.Accept());
  ASSERT_TRUE(peer_.ReadCommand(cmd::BindTransceiver));
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
  const auto states = States(recorder_.All());
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].command, "connectionNoresponse");
  // The payload names the request that went unanswered, which tells a silent bind from a silent
  // enquire_link further below.
  EXPECT_NE(states[1].payload.find("bind_transceiver"), std::string::npos);
  EXPECT_TRUE(peer_.AcceptAndBind()) << "and tries again";
}

// The idle time is shorter than the response timeout, so a quiet link gets a probe after 100 ms
// and each probe then has 300 ms to be answered. Two answered probes show that an answer starts
// the cycle again; the third is ignored to show how the link ends.
TEST_F(SessionTest, IdleLinkIsProbedAndAnUnansweredProbeDropsIt) {
  Config config = FastConfig();
  config.enquire_link_idle = 100ms;
  config.response_timeout = 300ms;
  Online(config);
  for (int i = 0; i < 2; ++i) {  // answered probes keep the link
    // Read takes whatever comes next, so the check of command_id also proves that the driver sends
    // nothing but the probe on an idle link.
    auto probe = peer_.Read();
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->command_id, cmd::EnquireLink);
    peer_.Send(smpp::MakeResponse(*probe, status::ROK));
  }
  EXPECT_EQ(recorder_.Count("connectionState", "offline"), 0u);
  ASSERT_TRUE(peer_.Read());  // the third goes unanswered
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
  EXPECT_EQ(recorder_.Count("connectionNoresponse", "enquire_link"), 1u);
  // A link given up for silence is reported as connectionNoresponse and then offline.
  // connectionLinkDown belongs to other endings, such as the peer closing the connection, and a
  // host must not get both for one loss.
  EXPECT_EQ(recorder_.Count("connectionLinkDown"), 0u);
}

TEST_F(SessionTest, LostLinkIsLinkDownThenReconnects) {
  Online();
  peer_.CloseConnection();
  ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown"));
  ASSERT_TRUE(peer_.AcceptAndBind());
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "online", 2));
  const std::vector<Notification> states = States(recorder_.All());
  // The five are connecting, online, connectionLinkDown, connecting and online. The link-down
  // notification takes the place of "offline", so a host that waits for "offline" alone would miss
  // this loss.
  ASSERT_EQ(states.size(), 5u);
  EXPECT_EQ(states[2].command, "connectionLinkDown");
  EXPECT_NE(states[2].payload.find("closed the connection"), std::string::npos);
  EXPECT_EQ(states[3], (Notification{"connectionState", "connecting"})) << "no offline after a link down";
}

TEST_F(SessionTest, UnbindFromTheSmscIsAnsweredThenLinkDown) {
  Online();
  peer_.Send(smpp::MakeUnbind(77));
  auto resp = peer_.Read();
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_id, cmd::UnbindResp);
  // A response carries the sequence number of its request. 77 is the peer's own number, so the
  // driver must echo it and not take one from its own counter.
  EXPECT_EQ(resp->sequence_number, 77u);
  ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown", "ended the session"));
  EXPECT_TRUE(peer_.AcceptAndBind());
}

// ---- Sending ----

TEST_F(SessionTest, MessagesQueuedWhileConnectingGoOutAfterBind) {
  Start();
  // The line between refusing and queueing is the call to Connect, not the finished bind: this
  // envelope is refused, while the message sent right after Connect waits for the bind.
  EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), "not connected");
  driver_->Connect();
  Send("11", "first");
  ASSERT_TRUE(peer_.AcceptAndBind());
  const smpp::Pdu s = Submit();
  const auto& sm = std::get<smpp::ShortMessage>(s.body);
  EXPECT_EQ(sm.destination_addr, "15550001");
  // Type of number 1 is the international format, in which the address holds the digits without a
  // leading plus.
  EXPECT_EQ(sm.dest_addr_ton, 1);
  EXPECT_EQ(sm.source_addr, "15550002");
  // In SMPP, 0x01 asks for a receipt on the final outcome and 0x10 for intermediate notifications.
  // Both are needed for the reports on the way and at the end that the receipt tests below expect.
  EXPECT_EQ(sm.registered_delivery, 0x11);
  EXPECT_EQ(MessageText(s), "first");
  Answer(s, status::ROK, "abc123");
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess"));
  // The payload is the host's own message id, a semicolon and the id the SMSC gave. The tests
  // below rely on this form when they search for a prefix such as "1;".
  EXPECT_EQ(recorder_.Payloads("sendSuccess"), std::vector<std::string>{"11;abc123"});
  EXPECT_EQ(driver_->Pending(), 0u);
}

// Four messages end in four ways: a refusal, a generic_nack, a success and a timeout. Each must
// give one result, and Pending must come back to 0, or a message would still hold its place in the
// queue.
TEST_F(SessionTest, EveryRefusalAndTimeoutEndsTheMessageOnce) {
  Config config = FastConfig();
  config.response_timeout = 300ms;
  Online(config);
  Send("1");
  Send("2");
  Send("3");
  Send("4");
  // The declarators are evaluated from left to right, so s1 to s4 are the submits for messages 1
  // to 4 in sending order. The answers below depend on that pairing.
  const smpp::Pdu s1 = Submit(), s2 = Submit(), s3 = Submit(), s4 = Submit();
  Answer(s1, status::RINVDSTADR);
  // A generic_nack names no message. The only link to message 2 is the sequence number of its
  // submit, which the driver must look up among its open requests.
  peer_.Send(smpp::MakeGenericNack(s2.sequence_number, status::RINVCMDLEN));
  Answer(s3, status::ROK, "m3");
  // s4 is never answered: its timer ends it, and a late answer changes nothing.
  ASSERT_TRUE(recorder_.WaitFor("sendFailed", "4;"));
  // Sent only after the failure of message 4 was seen, so the answer is late for certain. Its
  // sequence number no longer belongs to an open request, yet the driver must tell it from a
  // response to something it never sent.
  Answer(s4, status::ROK, "late");
  peer_.Send(smpp::MakeEnquireLink(500));  // a marker: once answered, the late answer was read
  ASSERT_TRUE(peer_.ReadCommand(cmd::EnquireLinkResp));

  const auto failed = recorder_.Payloads("sendFailed");
  // Messages 1, 2 and 4 fail in that order: the first two as soon as they are answered, the last
  // when its 300 ms run out. So failed[2] is the timeout.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0].rfind("1;", 0), 0u);
  EXPECT_NE(failed[0].find("ESME_RINVDSTADR"), std::string::npos);
  EXPECT_EQ(failed[1].rfind("2;", 0), 0u);
  EXPECT_NE(failed[1].find("ESME_RINVCMDLEN"), std::string::npos);
  EXPECT_NE(failed[2].find("no answer"), std::string::npos);
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess"));  // it waits for the receipt store
  EXPECT_EQ(recorder_.Payloads("sendSuccess"), std::vector<std::string>{"3;m3"});
  EXPECT_EQ(recorder_.Count("unknownError", "generic_nack"), 1u);
  EXPECT_EQ(recorder_.Count("unknownError", "answers no request"), 0u) << "a late answer is no protocol error";
  EXPECT_EQ(driver_->Pending(), 0u);
}

TEST_F(SessionTest, AnUnansweredSubmitProbesTheLink) {
  Config config = FastConfig();
  config.response_timeout = 300ms;
  Online(config);
  Send("1");
  ASSERT_TRUE(peer_.ReadCommand(cmd::SubmitSm));
  auto probe = peer_.ReadCommand(cmd::EnquireLink, 2s);
  ASSERT_TRUE(probe) << "after the submit timed out";
  peer_.Send(smpp::MakeResponse(*probe, status::ROK));
  ASSERT_TRUE(recorder_.WaitFor("sendFailed", "1;"));
  // A missing submit answer costs that one message. Whether the link itself is dead is decided by
  // the probe, and since the probe was answered, the session stays online.
  EXPECT_EQ(recorder_.Count("connectionState", "offline"), 0u);
}

// With 70 messages queued and a window of 64, six must wait. The enquire_link works as a fence: if
// its answer is the next PDU, no further submit was written before it. One answered submit frees
// one place, so exactly the 65th goes out, and the second fence shows that the 66th did not
// follow.
TEST_F(SessionTest, TheWindowLimitsOutstandingSubmits) {
  Online();
  for (int i = 0; i < 70; ++i) Send(std::to_string(i));
  std::vector<smpp::Pdu> submits;
  for (int i = 0; i < 64; ++i) submits.push_back(Submit());
  // The driver answers in order; had it written a 65th submit, it would come before this answer.
  auto fence = [&] {
    peer_.Send(smpp::MakeEnquireLink(9000));
    auto next = peer_.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command_id, cmd::EnquireLinkResp) << "a submit beyond the window";
  };
  fence();
  Answer(submits[0], status::ROK, "x");
  const smpp::Pdu s65 = Submit();
  EXPECT_EQ(MessageText(s65), "Hello");
  fence();
}

TEST_F(SessionTest, ThrottledPartsAreResubmittedFirstAndInOrder) {
  Config config = FastConfig();
  config.window = 3;
  Online(config);
  for (const char* text : {"t1", "t2", "t3", "t4", "t5"}) Send(text, text);
  const smpp::Pdu a = Submit(), b = Submit(), c = Submit();
  ASSERT_EQ(MessageText(a) + MessageText(b) + MessageText(c), "t1t2t3");
  // The answers come out of order, t3 before t1, so that resubmitting in the order of the refusals
  // would give t3 first and fail the test. RMSGQFUL must lead to the same pause and retry as
  // RTHROTTLED.
  Answer(c, status::RTHROTTLED);
  Answer(a, status::RMSGQFUL);
  Answer(b, status::ROK, "b");
  // After the pause: t1 and t3 again, in their order, before t4 and t5.
  std::string order;
  // Four submits are left: the two throttled ones and the two that never had a place in the window
  // of 3. Together with t2, already accepted, they make the five successes awaited below.
  for (int i = 0; i < 4; ++i) {
    const smpp::Pdu s = Submit();
    order += MessageText(s);
    Answer(s, status::ROK, MessageText(s));
  }
  EXPECT_EQ(order, "t1t3t4t5");
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "", 5));
  EXPECT_EQ(recorder_.Count("sendFailed"), 0u);
}

TEST_F(SessionTest, ThrottlingBeyondTheLimitFailsTheMessage) {
  Config config = FastConfig();
  config.throttle_retry_limit = 2;
  Online(config);
  Send("9");
  // The limit counts retries and not attempts. With a limit of 2 the message is submitted three
  // times, once at first and twice again, and the third refusal ends it.
  for (int i = 0; i < 3; ++i) Answer(Submit(), status::RTHROTTLED);
  ASSERT_TRUE(recorder_.WaitFor("sendFailed", "9;"));
  EXPECT_NE(recorder_.Payloads("sendFailed")[0].find("ESME_RTHROTTLED"), std::string::npos);
}

TEST_F(SessionTest, QueueLimitAndNotConnectedRefuse) {
  Config config = FastConfig();
  config.queue_limit = 2;
  Online(config);
  Send("1");
  Send("2");
  EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), "queue full");
  Answer(Submit(), status::ROK, "m");
  // Waiting for the result matters, because a message keeps its place in the queue until it has
  // ended. Sending the third one right after the answer could still meet a full queue.
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess"));
  Send("3");  // room again
  driver_->Disconnect();
  // Refused as soon as Disconnect was called, without waiting for the unbind to finish. A message
  // accepted at this point would have no session left to carry it.
  EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), "not connected");
}

TEST_F(SessionTest, LinkLossFailsWhatWasInFlightAndKeepsWhatWasNotWritten) {
  Config config = FastConfig();
  // A window of 1 splits the two messages cleanly: "one" is written and waits for its answer,
  // while "two" cannot leave the queue. The link loss must treat them differently.
  config.window = 1;
  Online(config);
  Send("1", "one");
  Send("2", "two");
  ASSERT_EQ(MessageText(Submit()), "one");
  peer_.CloseConnection();
  ASSERT_TRUE(recorder_.WaitFor("sendFailed", "1;"));
  // The SMSC may have accepted the message before the link broke, and nothing can tell. Sending it
  // again could deliver it twice, so it fails with a text that says its fate is open.
  EXPECT_NE(recorder_.Payloads("sendFailed")[0].find("may have been sent"), std::string::npos);
  Send("3", "three");  // accepted while reconnecting
  ASSERT_TRUE(peer_.AcceptAndBind());
  // "two" was queued before the loss and "three" during the reconnect, so the queue keeps its
  // order across links.
  for (const char* expected : {"two", "three"}) {
    const smpp::Pdu s = Submit();
    EXPECT_EQ(MessageText(s), expected);
    Answer(s, status::ROK, expected);
  }
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "", 2));
  EXPECT_EQ(recorder_.Payloads("sendSuccess"), (std::vector<std::string>{"2;two", "3;three"}));
}

TEST_F(SessionTest, AnswersAlreadySentCountWhenTheLinkBreaksUnderAWrite) {
  // The SMSC answers a window of submits and resets the link at once. The driver's next write
  // fails while the answers still wait in its socket: they must be read, not taken for lost.
  Config config = FastConfig();
  // The numbers leave work for every stage: 1000 submits are answered, at most 1000 more can be in
  // flight when the reset arrives, and so at least 1000 of the 3000 were never written. The last
  // check needs one of those on the new link.
  config.window = 1000;
  Online(config);
  for (int i = 0; i < 3000; ++i) Send(std::to_string(10000 + i));
  // The answers are gathered first and sent in one go, so that the reset follows them directly.
  // Answering one at a time would let the driver handle most of them before the link broke.
  std::string answers;
  for (int i = 0; i < 1000; ++i) {
    const smpp::Pdu s = Submit();
    answers += smpp::Encode(smpp::MakeSubmitResp(s.sequence_number, status::ROK, "m" + std::to_string(i)));
  }
  peer_.SendRaw(answers);
  peer_.ResetConnection();
  ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown"));
  // Each "sendSuccess" waits for the receipt store, so failures of later messages may come first.
  ASSERT_TRUE(recorder_.WaitUntil(
      [](const std::vector<Notification>& all) { return Recorder::Count(all, "sendSuccess", "") >= 1000; }));
  // The wait above ends at 1000 or more, and this check then asks for exactly 1000. More would
  // mean a success without an answer.
  EXPECT_EQ(recorder_.Count("sendSuccess"), 1000u) << "every answered submit is a success";
  for (const std::string& failed : recorder_.Payloads("sendFailed")) {
    EXPECT_NE(failed.find("may have been sent"), std::string::npos) << failed;
  }
  // The rest was never written, or never answered: it goes out again on the next link.
  ASSERT_TRUE(peer_.AcceptAndBind());
  EXPECT_TRUE(peer_.ReadCommand(cmd::SubmitSm));
}

TEST_F(SessionTest, DisconnectEndsQueuedMessagesAndWaitsForTheWrittenOnes) {
  Config config = FastConfig();
  config.window = 1;
  // The timeout is long enough for the peer to answer the outstanding submit before the driver
  // gives up on the unbind.
  config.unbind_timeout = 3000ms;
  Online(config);
  Send("1");
  Send("2");
  const smpp::Pdu s1 = Submit();
  driver_->Disconnect();
  // Message 2 had not been written, so its end is certain and need not wait for the unbind.
  // Message 1 is with the SMSC and must be given the chance of a real answer.
  ASSERT_TRUE(recorder_.WaitFor("sendFailed", "2;disconnected before it was sent"));
  Answer(s1, status::ROK, "m1");  // still answered during the unbind
  auto unbind = peer_.ReadCommand(cmd::Unbind);
  ASSERT_TRUE(unbind);
  peer_.Send(smpp::MakeResponse(*unbind, status::ROK));
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
  // "sendSuccess" follows once the receipt store has the message, which may be after "offline".
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
  EXPECT_EQ(recorder_.Payloads("sendSuccess"), std::vector<std::string>{"1;m1"});
  EXPECT_EQ(driver_->Pending(), 0u);
}

// A random mix of answers, silence and broken links, checked by one rule: each accepted message
// ends with exactly one success or failure. The other tests look at single causes; this one looks
// for a message that is lost or reported twice when causes overlap, for example a timeout just
// before the link breaks.
TEST_F(SessionTest, EveryAcceptedMessageEndsExactlyOnceWhateverTheSmscDoes) {
  Config config = FastConfig();
  config.window = 8;
  config.response_timeout = 200ms;
  config.throttle_retry_limit = 3;
  Online(config);
  constexpr int kMessages = 300;
  // Every seventh text has 200 characters and travels in two parts, 43 messages in all. Their
  // parts can meet different fates, one accepted and the other refused or lost, and still the
  // message may end only once.
  for (int i = 0; i < kMessages; ++i) Send(std::to_string(1000 + i), i % 7 == 0 ? std::string(200, 'x') : "short");

  std::mt19937 random(12345);  // a fixed script, so a failure can be replayed
  auto ended = [&] { return recorder_.Count("sendSuccess") + recorder_.Count("sendFailed"); };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool connected = true;
  int handled = 0;
  while (ended() < static_cast<std::size_t>(kMessages) && std::chrono::steady_clock::now() < deadline) {
    if (!connected) {
      // The short wait lets the loop check its deadline again, and see messages that ended
      // meanwhile, when the driver is still pausing before its next attempt.
      connected = peer_.AcceptAndBind(status::ROK, "TESTSMSC", 200ms);
      continue;
    }
    auto pdu = peer_.Read(50ms);
    if (!pdu) continue;
    if (pdu->command_id == cmd::EnquireLink) {
      peer_.Send(smpp::MakeResponse(*pdu, status::ROK));
      continue;
    }
    if (pdu->command_id != cmd::SubmitSm) continue;
    if (++handled % 61 == 0) {  // the link breaks now and then, with submits in flight
      peer_.CloseConnection();
      connected = false;
      continue;
    }
    // Of the 20 values, 0 to 11 accept the submit (60 percent), 12 and 13 refuse it, 14 and 15
    // throttle it, 16 sends a generic_nack, and 17 to 19 leave it unanswered until the 200 ms
    // timer ends it.
    const int dice = static_cast<int>(random() % 20);
    if (dice < 12) {
      Answer(*pdu, status::ROK, "id" + std::to_string(handled));
    } else if (dice < 14) {
      Answer(*pdu, status::RINVDSTADR);
    } else if (dice < 16) {
      Answer(*pdu, status::RTHROTTLED);
    } else if (dice < 17) {
      peer_.Send(smpp::MakeGenericNack(pdu->sequence_number, status::RSYSERR));
    }  // otherwise: never answered
  }

  std::map<std::string, int> endings;
  for (const char* command : {"sendSuccess", "sendFailed"}) {
    // Counts the endings per message id, which is the part of the payload before the first
    // semicolon. Success and failure go into the same map, so a message that has one of each shows
    // up as 2.
    for (const std::string& payload : recorder_.Payloads(command)) ++endings[payload.substr(0, payload.find(';'))];
  }
  // Both checks are needed: 300 different ids show that no message is missing, and a count of 1
  // for each shows that none ended twice.
  EXPECT_EQ(endings.size(), static_cast<std::size_t>(kMessages));
  for (const auto& [id, count] : endings) EXPECT_EQ(count, 1) << "message " << id;
  EXPECT_EQ(driver_->Pending(), 0u);
}

// ---- Receipts and incoming messages ----

TEST_F(SessionTest, AReceiptBeforeItsSubmitResponseIsReportedAfterIt) {
  Online();
  Send("5208734");
  const smpp::Pdu s = Submit();
  // The receipt writes the id in capitals and the submit response below in small letters, so the
  // match must not depend on case.
  SendReceipt("3C1F0A", "DELIVRD", 40);
  // Held, and not acknowledged while it waits for its message: answered once reported.
  peer_.Send(smpp::Pdu{cmd::EnquireLink, 0, 41, smpp::Empty{}});
  const auto probe = peer_.Read();
  ASSERT_TRUE(probe);
  // Read returns the next PDU of any kind. Had the receipt been acknowledged already, its response
  // would stand here ahead of the enquire_link answer.
  EXPECT_EQ(probe->command_id, cmd::EnquireLinkResp);
  Answer(s, status::ROK, "3c1f0a");
  const auto resp = peer_.ReadCommand(cmd::DeliverSmResp);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->sequence_number, 40u);
  EXPECT_EQ(resp->command_status, status::ROK);
  ASSERT_TRUE(recorder_.WaitFor("envelope"));
  const auto all = recorder_.All();
  // Connecting, online, the success and the report. A host can connect a report to a message only
  // if the success came first, so the order of the last two is the point of the test.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], (Notification{"sendSuccess", "5208734;3c1f0a"}));
  TEnvelope report("");
  report.FromXML(all[3].payload);
  EXPECT_EQ(report.MessageType(), "DELIVERYREPORT");
  EXPECT_EQ(report.CallbackId, "5208734");
  EXPECT_EQ(report.Message, "0");
}

// 200 characters do not fit into one short message, so the text goes out as two submits with two
// SMSC ids. The host sent one message and must get one success and one course of reports, whatever
// the parts do separately.
TEST_F(SessionTest, ALongMessageHasOneStory) {
  Online();
  Send("77", std::string(200, 'L'));
  const smpp::Pdu p1 = Submit(), p2 = Submit();
  EXPECT_EQ(std::get<smpp::ShortMessage>(p1.body).esm_class & smpp::esm::UdhIndicator, smpp::esm::UdhIndicator);
  EXPECT_EQ(MessageText(p1) + MessageText(p2), std::string(200, 'L'));
  Answer(p1, status::ROK, "p1");
  Answer(p2, status::ROK, "p2");
  // The success waits for both parts and lists their ids in part order, separated by a comma.
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "77;p1,p2"));
  std::uint32_t seq = 100;
  SendReceipt("p1", "ENROUTE", ++seq, true);
  SendReceipt("p2", "ENROUTE", ++seq, true);
  SendReceipt("p2", "DELIVRD", ++seq);
  SendReceipt("p1", "DELIVRD", ++seq);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer_.ReadCommand(cmd::DeliverSmResp));
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", 2));
  std::string codes;
  for (const std::string& payload : recorder_.Payloads("envelope")) {
    TEnvelope e("");
    e.FromXML(payload);
    EXPECT_EQ(e.CallbackId, "77");
    codes += e.Message;
  }
  // Four receipts give two reports. The first ENROUTE gives "1" and the second adds nothing new.
  // DELIVRD for p2 alone is not yet the whole message; DELIVRD for p1 completes it and gives "0".
  EXPECT_EQ(codes, "10");
}

TEST_F(SessionTest, AReceiptMatchesItsMessageByIdAndRecipient) {
  // The SMSC hands out ids again (after a restart, or always the same): a receipt names its
  // message by the id and by its source address, the message's destination. For one number
  // the newest submit wins.
  Online();
  const struct {
    const char* smsId;
    const char* to;
  } sent[] = {{"old-1", "+15550001"}, {"new-2", "+15550002"}, {"first-3", "+15550003"}, {"second-3", "+15550003"}};
  // Each message is answered, and its success awaited, before the next goes out. That fixes which
  // submit is the newest, although all four get the id "77".
  for (const auto& m : sent) {
    EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields().To(m.to).Id(m.smsId)).c_str()), std::nullopt);
    Answer(Submit(), status::ROK, "77");
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", std::string(m.smsId) + ";77"));
  }
  std::uint32_t seq = 200;
  // The receipts arrive in another order than the submits, so matching by age would go wrong. The
  // one from 15550002 belongs to new-2 and the one from 15550001 to old-1; for 15550003 two
  // messages fit, and the later one, second-3, takes it while first-3 gets no report.
  SendReceipt("77", "DELIVRD", ++seq, false, "15550002");
  SendReceipt("77", "UNDELIV", ++seq, false, "15550001");
  SendReceipt("77", "DELIVRD", ++seq, false, "15550003");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer_.ReadCommand(cmd::DeliverSmResp));
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", 3));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"new-2=0", "old-1=2", "second-3=0"}));
}

TEST_F(SessionTest, AHeldReceiptIsAcknowledgedOnlyWhenItIsKnownToMatchNothing) {
  // Receipts for ids no response named yet wait, unanswered. Beyond receipt_max_held the oldest
  // is refused with ESME_RX_T_APPN, so that the SMSC sends it again; one that runs out is
  // answered ESME_ROK and dropped only when nothing else could know its message (no store),
  // else refused too (a store that cannot be asked).
  const struct {
    const char* name;
    const char* store;
    std::uint32_t ranOut;  // the status of the two that run out
  } cases[] = {
      {"no store", "memory", status::ROK},
      {"a store that cannot be asked", "sqlite:/dev/null/receipts.sqlite", status::RXTAPPN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = FastConfig();
    // With room for two, the third receipt pushes out the first. So r1 (sequence 51) is refused at
    // once, and r2 and r3 (52 and 53) stay until their 300 ms are over.
    config.receipt_max_held = 2;
    config.receipt_hold = 300ms;
    config.receipt_store = c.store;
    Online(config);
    Send("held-1");
    const smpp::Pdu s = Submit();  // outstanding: receipts may be for it
    SendReceipt("r1", "DELIVRD", 51);
    SendReceipt("r2", "DELIVRD", 52);
    SendReceipt("r3", "DELIVRD", 53);
    auto first = peer_.ReadCommand(cmd::DeliverSmResp);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence_number, 51u);
    EXPECT_EQ(first->command_status, status::RXTAPPN);
    for (std::uint32_t seq : {52u, 53u}) {
      auto resp = peer_.ReadCommand(cmd::DeliverSmResp);
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->sequence_number, seq);
      EXPECT_EQ(resp->command_status, c.ranOut);
    }
    Answer(s, status::ROK, "zz");
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "held-1;zz"));
    // The submit finally gets an id that none of the receipts named, so no report may appear,
    // neither for the dropped receipts nor for the refused one.
    EXPECT_EQ(recorder_.Count("envelope"), 0u);
    TearDown();
    recorder_.Clear();
  }
}

TEST_F(SessionTest, OneReceiptShowsTheBaseOfAnAmbiguousId) {
  // The SMSC answers submits in hexadecimal and writes the text's ids in decimal. One receipt
  // whose id matches only in decimal shows that; a later "10" with messages "a" (ten) and "10"
  // (sixteen) both waiting is then "a".
  Online();
  std::uint32_t seq = 300;
  // Read as hexadecimal these are 254, 10 and 16. Only "10" is also a plausible decimal number for
  // another message here, which makes it the ambiguous one.
  const char* ids[] = {"fe", "a", "10"};
  for (const char* id : ids) {
    Send(std::string("hex-") + id);
    Answer(Submit(), status::ROK, id);
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", std::string("hex-") + id + ";" + id));
  }
  // "254" fits "fe" as a decimal and no message as hexadecimal, which settles the base. After that
  // "10" means ten and goes to hex-a, and "16" goes to hex-10. All receipts come from the same
  // number, so the recipient cannot help to tell the messages apart.
  SendReceipt("254", "DELIVRD", ++seq, false, "15550001", true);
  SendReceipt("10", "UNDELIV", ++seq, false, "15550001", true);
  SendReceipt("16", "DELIVRD", ++seq, false, "15550001", true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer_.ReadCommand(cmd::DeliverSmResp));
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", 3));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"hex-fe=0", "hex-a=2", "hex-10=0"}));
}

TEST_F(SessionTest, EachInstanceStartsItsConcatenationReferenceAtRandom) {
  // Successive runs that send long messages to one phone must not reuse the same references,
  // or the phone joins parts of different messages.
  std::set<int> firstReferences;
  for (int run = 0; run < 8; ++run) {
    TearDown();
    Online();
    Send("1", std::string(200, 'R'));
    const smpp::Pdu part = Submit();
    // The raw octets are read here because MessageText would strip the very header under test. It
    // holds its own length (5), the element id (0), the element's length (3), then the reference,
    // the number of parts and the part's number, hence at least six octets.
    const std::string& octets = std::get<smpp::ShortMessage>(part.body).short_message;
    ASSERT_GE(octets.size(), 6u);
    // The length 3 must be given, because the second octet is zero and the string would otherwise
    // end after the first.
    ASSERT_EQ(octets.substr(0, 3), std::string("\x05\x00\x03", 3));
    firstReferences.insert(static_cast<unsigned char>(octets[3]));
  }
  // One equal pair among eight runs is no failure, as the reference has only 256 values. All eight
  // being equal by chance is too unlikely to matter.
  EXPECT_GT(firstReferences.size(), 1u) << "every instance started with the same reference";
}

TEST_F(SessionTest, IncomingMessagesArriveWholeAndUnchanged) {
  Online();
  // Sends one deliver_sm as the SMSC would. The header indicator is set only for a part of a
  // longer text: without it the driver would read the header octets as characters, and with it on
  // a plain text it would take the first characters for a header.
  auto deliver = [&](std::uint32_t seq, const smpp::EncodedText& text, std::string shortMessage, bool udh) {
    smpp::ShortMessage sm;
    sm.source_addr_ton = 1;
    sm.source_addr = "19995550101";
    sm.dest_addr_ton = 1;
    sm.destination_addr = "19995550102";
    sm.esm_class = udh ? smpp::esm::UdhIndicator : 0;
    sm.data_coding = text.data_coding;
    sm.short_message = std::move(shortMessage);
    peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, seq, sm});
  };
  // The texts cover plain letters, a Greek letter and an accented one that the GSM alphabet has,
  // characters that XML must escape, a text too long for one message, a character outside the
  // 16-bit range, and one that forces UCS-2. Each must survive decoding, the envelope's XML and
  // parsing back.
  const std::u16string texts[] = {u"Hello world",       u"a\u03A9",  u"1 < 2 & 'x'", std::u16string(300, u'\u00E9'),
                                  u"\U0001F600 \u00EA", u"\u00EAtre"};
  std::uint32_t seq = 200;
  for (const std::u16string& text : texts) {
    const smpp::EncodedText encoded = smpp::EncodeText(text);
    const auto parts = smpp::SplitIntoParts(encoded, 9);
    for (const std::string& part : parts) deliver(++seq, encoded, part, parts.size() > 1);
    // Each part has its own deliver_sm and gets its own response, including the parts that
    // complete no message yet.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto resp = peer_.ReadCommand(cmd::DeliverSmResp);
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->command_status, status::ROK);
    }
  }
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", std::size(texts)));
  const auto payloads = recorder_.Payloads("envelope");
  ASSERT_EQ(payloads.size(), std::size(texts)) << "the long text arrives as one message";
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    TEnvelope e("");
    e.FromXML(payloads[i]);
    EXPECT_EQ(DecodeMessageText(e.Message), texts[i]) << i;
    EXPECT_EQ(e.Originator, "+19995550101");
    EXPECT_EQ(e.Recepient, "+19995550102");
    // No deliver_sm carries this name; it is the one the peer gives itself when it accepts the
    // bind.
    EXPECT_EQ(e.Operator, "TESTSMSC");
  }
}

TEST_F(SessionTest, DataSmFromTheSmscIsTakenLikeDeliverSm) {
  Online();
  Send("4711");
  const smpp::Pdu s = Submit();
  Answer(s, status::ROK, "1f3a0");
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "4711;1f3a0"));

  // A receipt and an incoming message, each with its text in message_payload.
  smpp::ShortMessage receipt;
  receipt.source_addr_ton = 1;
  receipt.source_addr = "15550001";
  receipt.esm_class = smpp::esm::DeliveryReceipt;
  receipt.tlvs.Set(smpp::tag::MessagePayload, "id:1f3a0 sub:001 dlvrd:001 stat:DELIVRD err:000 text:");
  peer_.Send(smpp::Pdu{cmd::DataSm, 0, 61, receipt});
  smpp::ShortMessage incoming;
  incoming.source_addr_ton = 1;
  incoming.source_addr = "19995550101";
  incoming.destination_addr = "15550002";
  incoming.data_coding = smpp::coding::Ucs2;
  // data_coding is set by hand above, so the octets must really be UCS-2, and the second argument
  // keeps the encoder from choosing otherwise.
  incoming.tlvs.Set(smpp::tag::MessagePayload, smpp::EncodeText(u"\u00EAtre l\u00E0", true).octets);
  peer_.Send(smpp::Pdu{cmd::DataSm, 0, 62, incoming});

  for (std::uint32_t seq : {61u, 62u}) {
    auto resp = peer_.Read();
    ASSERT_TRUE(resp);
    // A data_sm needs its own kind of response. Answering with deliver_sm_resp would leave the
    // SMSC waiting for an answer to its request.
    EXPECT_EQ(resp->command_id, cmd::DataSmResp);
    EXPECT_EQ(resp->command_status, status::ROK);
    EXPECT_EQ(resp->sequence_number, seq);
  }
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", 2));
  const auto payloads = recorder_.Payloads("envelope");
  TEnvelope report(""), message("");
  report.FromXML(payloads[0]);
  message.FromXML(payloads[1]);
  EXPECT_EQ(report.MessageType(), "DELIVERYREPORT");
  EXPECT_EQ(report.CallbackId, "4711");
  EXPECT_EQ(report.Message, "0");
  EXPECT_EQ(DecodeMessageText(message.Message), u"\u00EAtre l\u00E0");
  EXPECT_EQ(message.Originator, "+19995550101");
  EXPECT_EQ(recorder_.Count("unknownError"), 0u);
}

TEST_F(SessionTest, ABusyComponentHoldsTheSmscBackAndLosesNothing) {
  // A fast SMSC keeps 64 deliver_sm open and refills the window as each is answered; the
  // component takes nothing for a while. The driver must stop reading, answer only what the
  // component took, and raise every answered message once it takes them again.
  Online();
  constexpr std::size_t kWindow = 64;
  std::uint32_t nextSeq = 1000;
  std::set<std::uint32_t> open;      // sent, not answered
  std::vector<std::uint32_t> acked;  // answered, in order
  // Plays one round of the SMSC: fills the window up to 64 open messages, then takes the answers
  // that are there. Only the wait for the first answer is long; after one has come the wait drops
  // to zero, so that the window is refilled quickly.
  auto pushAndCollect = [&](std::chrono::milliseconds wait) {
    while (open.size() < kWindow) {
      smpp::ShortMessage sm;
      sm.source_addr_ton = 1;
      sm.source_addr = "19995550101";
      sm.destination_addr = "15550002";
      sm.short_message = "flood " + std::to_string(nextSeq);
      peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, nextSeq, sm});
      open.insert(nextSeq++);
    }
    while (auto pdu = peer_.Read(wait)) {
      if (pdu->command_id == cmd::EnquireLink) {
        peer_.Send(smpp::MakeResponse(*pdu, status::ROK));
        continue;
      }
      ASSERT_EQ(pdu->command_id, cmd::DeliverSmResp);
      // erase returns 1 only if the number was still open. A second answer, or one for a number
      // never sent, gives 0 and fails here.
      ASSERT_EQ(open.erase(pdu->sequence_number), 1u) << "answered twice or never sent";
      acked.push_back(pdu->sequence_number);
      wait = std::chrono::milliseconds(0);
    }
  };
  auto raised = [&] {
    std::vector<std::uint32_t> seqs;
    for (const std::string& payload : recorder_.Payloads("envelope")) {
      TEnvelope e("");
      e.FromXML(payload);
      // The text is "flood " and the sequence number, so cutting six characters from "flood 1000"
      // leaves 1000. This ties what the component received to what the SMSC had answered.
      seqs.push_back(static_cast<std::uint32_t>(std::stoul(e.Message.substr(6))));
    }
    return seqs;
  };
  // Counts the messages that were acknowledged but never reached the component. These would be
  // lost for good, since an SMSC does not resend what was acknowledged. The opposite case, raised
  // and not yet answered, is harmless here and not counted.
  auto answeredButNotRaised = [&] {
    const std::vector<std::uint32_t> got = raised();
    const std::set<std::uint32_t> taken(got.begin(), got.end());
    return std::count_if(acked.begin(), acked.end(), [&](std::uint32_t seq) { return taken.count(seq) == 0; });
  };

  pushAndCollect(50ms);
  // The counter is compared with its value before the component becomes busy, so earlier holds do
  // not count as the one this test waits for.
  const std::uint32_t heldBefore = test::LinksHeld();
  recorder_.SetBusy(true);
  // Pushed until the first refusal holds the link.
  const auto busyUntil = std::chrono::steady_clock::now() + 10s;
  while (test::LinksHeld() <= heldBefore && std::chrono::steady_clock::now() < busyUntil) pushAndCollect(20ms);
  ASSERT_GT(test::LinksHeld(), heldBefore) << "the driver never stopped reading";
  // Refused: the one the driver was handling when the component filled up; it reads no more.
  EXPECT_LE(recorder_.Refused().size(), 3u) << "the driver kept reading while the component took nothing";
  EXPECT_EQ(answeredButNotRaised(), 0) << "answered what the component had not taken";

  recorder_.SetBusy(false);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (acked.size() < 600 && std::chrono::steady_clock::now() < deadline) pushAndCollect(20ms);
  // 600 answers are more than nine full windows of 64. A driver that handled only what was waiting
  // at the release, and did not resume reading, would stop well short of that.
  ASSERT_GE(acked.size(), 600u) << "the link did not come back to speed";
  ASSERT_TRUE(recorder_.WaitFor("envelope", "", acked.size()));
  // Everything answered was raised, exactly once and in the order the SMSC sent it.
  const std::vector<std::uint32_t> got = raised();
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "out of order";
  EXPECT_EQ(std::set<std::uint32_t>(got.begin(), got.end()).size(), got.size()) << "raised twice";
  EXPECT_EQ(answeredButNotRaised(), 0) << "answered, never raised";
  EXPECT_EQ(recorder_.Count("unknownError"), 0u);
}

TEST_F(SessionTest, AnswersWaitingWhileTheComponentIsBusyDoNotTimeOut) {
  // The driver reads nothing while the component takes nothing; an answer that waits in the
  // socket meanwhile is no missing answer.
  Config config = FastConfig();
  config.response_timeout = 300ms;
  config.enquire_link_idle = 200ms;
  UseManualClock();
  Online(config);
  recorder_.SetBusy(true);
  smpp::ShortMessage sm;
  sm.source_addr = "19995550101";
  sm.short_message = "hold on";
  peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 71, sm});
  // Waits in real time, at most two seconds, until the component has refused the message. Only
  // then has the driver stopped reading, and an answer sent earlier might still be read in time.
  for (int i = 0; i < 200 && recorder_.Refused().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(recorder_.Refused().empty());
  Send("42");
  const smpp::Pdu s = Submit();
  // The driver still writes while it reads nothing, so the submit went out, and this answer now
  // stays in the socket until the component takes messages again.
  Answer(s, status::ROK, "m42");
  // Well past the response timeout and the idle probe, with the refused notification offered
  // again on the way.
  for (int step = 0; step < 20; ++step) Advance(50ms);
  recorder_.SetBusy(false);
  Advance(50ms);  // the next offer
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "42;m42"));
  auto resp = peer_.ReadCommand(cmd::DeliverSmResp);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->sequence_number, 71u);
  EXPECT_EQ(recorder_.Count("sendFailed"), 0u);
  EXPECT_EQ(recorder_.Count("connectionNoresponse"), 0u);
  // The message was offered more than once, but only the accepted offer counts, so the component
  // has it a single time.
  EXPECT_EQ(recorder_.Payloads("envelope").size(), 1u);
}

TEST_F(SessionTest, AnInstanceWhoseComponentIsGoneRefusesWhatComesAndUnbindsForGood) {
  // Each attempt writes a line to the link's log, the one place an instance nobody is there
  // for still tells of it.
  const test::TempDir dir;
  const std::string log = dir / "link.log";
  // Counts the connection attempts in the log. The recorder cannot serve for this, because a
  // component that is gone no longer takes the notifications.
  auto attempts = [&log] {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(": connecting as ") != std::string::npos ? 1 : 0;
    return n;
  };
  Config config = FastConfig();
  config.unbind_timeout = 3000ms;
  config.log = LogLevel::Info;
  config.log_file = log;
  UseManualClock();
  Online(config);
  ASSERT_EQ(attempts(), 1u);
  recorder_.SetGone();
  // An incoming message for nobody: not acknowledged, so the SMSC keeps it for another bind.
  smpp::ShortMessage sm;
  sm.source_addr_ton = 1;
  sm.source_addr = "19995550101";
  sm.destination_addr = "15550002";
  sm.short_message = "for nobody";
  peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 81, sm});
  auto resp = peer_.ReadCommand(cmd::DeliverSmResp);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->sequence_number, 81u);
  EXPECT_EQ(resp->command_status, status::RXTAPPN);
  // One that comes while the instance unbinds is refused the same way.
  peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 82, sm});
  std::optional<smpp::Pdu> unbind;
  std::optional<smpp::Pdu> second;
  // The unbind and the refusal of message 82 may come in either order, so the loop collects both.
  // It ends early when it has them, or after two seconds without a PDU, and the checks below then
  // tell which one is missing.
  while (auto pdu = peer_.Read(2000ms)) {
    if (pdu->command_id == cmd::Unbind) unbind = pdu;
    if (pdu->command_id == cmd::DeliverSmResp) second = pdu;
    if (unbind && second) break;
  }
  ASSERT_TRUE(unbind) << "the instance did not unbind";
  ASSERT_TRUE(second);
  EXPECT_EQ(second->command_status, status::RXTAPPN);
  peer_.Send(smpp::MakeResponse(*unbind, status::ROK));
  EXPECT_TRUE(peer_.WaitForClose());
  Advance(10 * config.backoff_max);  // well past any pause before a retry
  EXPECT_EQ(attempts(), 1u) << "an instance nobody is there for connected again";
  // Nothing more is offered to the component, and nothing more is queued.
  EXPECT_EQ(recorder_.OfferedWhileGone(), 1u);
  EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields().Id("9")).c_str()), std::string("not connected"));
  driver_->Connect();
  // Gives the driver time to act on the Connect. Counting the attempts at once could pass merely
  // because nothing had happened yet.
  Settle();
  EXPECT_EQ(attempts(), 1u) << "connected again when told to";
  EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields().Id("10")).c_str()), std::string("not connected"))
      << "the connect was not refused";
  EXPECT_EQ(driver_->Pending(), 0u);
}

// ---- Hostile input ----

TEST_F(SessionTest, ProtocolErrorsAreReportedAndAnswered) {
  Online();
  // A request a client does not serve: generic_nack ESME_RINVCMDID.
  smpp::Pdu submit{cmd::SubmitSm, 0, 31, smpp::ShortMessage{}};
  // submit_sm is valid SMPP but goes from client to SMSC, so a client that receives one has
  // nothing to serve it with. The nack must repeat sequence number 31, or the sender could not
  // tell which request was refused.
  peer_.Send(submit);
  auto nack = peer_.Read();
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->command_id, cmd::GenericNack);
  EXPECT_EQ(nack->command_status, status::RINVCMDID);
  EXPECT_EQ(nack->sequence_number, 31u);

  // An unknown command id.
  peer_.Send(smpp::Pdu{0x00000777, 0, 32, smpp::Empty{}});
  nack = peer_.Read();
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->command_id, cmd::GenericNack);
  EXPECT_EQ(nack->sequence_number, 32u);

  // A deliver_sm whose service_type never ends.
  std::string bad = smpp::Encode(smpp::Pdu{cmd::DeliverSm, 0, 33, smpp::Empty{}});
  bad += "abcde";
  // The length field is four octets, highest first, so for a small PDU the last octet is enough.
  // The 16-octet header and the five letters make 21. The length has to be right, so that the
  // fault lies in the unterminated string and the driver can find the start of the next PDU.
  bad[3] = static_cast<char>(bad.size());
  peer_.SendRaw(bad);
  nack = peer_.Read();
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->command_id, cmd::GenericNack);
  EXPECT_EQ(nack->sequence_number, 33u);
  EXPECT_NE(nack->command_status, status::ROK);

  // Responses nobody asked for.
  peer_.Send(smpp::MakeSubmitResp(4444, status::ROK, "zz"));
  smpp::Pdu bindResp{cmd::BindTransceiverResp, 0, 4445, smpp::BindResp{"X", {}}};
  peer_.Send(bindResp);
  // Five errors: the submit_sm, the unknown command, the broken deliver_sm and the two stray
  // responses. Only the last two are of the kind counted next.
  ASSERT_TRUE(recorder_.WaitFor("unknownError", "", 5));
  EXPECT_EQ(recorder_.Count("unknownError", "answers no request"), 2u);
  EXPECT_EQ(recorder_.Count("connectionLinkDown"), 0u) << "the link stays";

  // Still working.
  Send("8");
  Answer(Submit(), status::ROK, "ok");
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "8;ok"));
}

TEST_F(SessionTest, APeerThatSendsAndNeverReadsIsDroppedAtTheWriteLimit) {
  Config config = FastConfig();
  config.write_queue_limit = 64 * 1024;
  Online(config);
  // enquire_link after enquire_link, never reading an answer: the answers fill the socket's
  // buffers (a few MiB on the loopback), then wait in the driver until the limit.
  std::string flood;
  // An enquire_link and its answer are both a bare 16-octet header. One flood of 4096 thus asks
  // for 65536 octets of answers, exactly the write limit, so a few more rounds suffice once the
  // socket's buffers are full.
  for (std::uint32_t seq = 1; seq <= 4096; ++seq) flood += smpp::Encode(smpp::MakeEnquireLink(seq));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (recorder_.Count("connectionLinkDown") == 0 && std::chrono::steady_clock::now() < deadline) {
    peer_.SendRaw(flood);  // returns early once the driver has closed its side
  }
  ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown", "did not read"));
  const auto errors = recorder_.Payloads("unknownError");
  // The flood goes on until the link is down, yet the host must get one error for it and not one
  // for each answer that found no room.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("faster than it read"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("64 KiB"), std::string::npos) << errors[0];
  EXPECT_TRUE(peer_.AcceptAndBind()) << "and connects again";
}

TEST_F(SessionTest, AnImpossibleLengthDropsTheLink) {
  // One length is far larger than a PDU may be, and the other is smaller than the 16-octet header
  // that each PDU has. In both cases the start of the next PDU cannot be found, so unlike the
  // errors above this one has to end the link.
  for (std::uint32_t length : {2'000'000'000u, 8u}) {
    SCOPED_TRACE(length);
    TearDown();
    recorder_.Clear();
    Online();
    Send("1");
    // Makes sure that the submit is written before the bad header goes out, so that message 1 is
    // in flight when the link drops and has to end as failed.
    ASSERT_TRUE(peer_.ReadCommand(cmd::SubmitSm));
    std::string header(16, '\0');
    // Writes the length with the highest octet first: 2,000,000,000 becomes 77 35 94 00 in
    // hexadecimal, and 8 becomes 00 00 00 08. The next four octets make the command id 0x80000004,
    // a submit_sm_resp, so that the length is the only thing wrong with the header's first half.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(length >> (24 - 8 * i));
    header[4] = static_cast<char>(0x80);
    header[7] = 0x04;
    peer_.SendRaw(header);
    ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown"));
    EXPECT_EQ(recorder_.Count("unknownError", "not SMPP"), 1u);
    ASSERT_TRUE(recorder_.WaitFor("sendFailed", "1;"));
    EXPECT_TRUE(peer_.AcceptAndBind()) << "a fresh link";
  }
}

}  // namespace
}  // namespace tavro::driver
