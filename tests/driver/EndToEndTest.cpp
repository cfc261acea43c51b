// The component on the real driver library against tavro-engine on the loopback: what a host
// sees, event by event, on its own thread.
#include "EndToEndFixture.h"

#include <set>

namespace tavro {
namespace {

TEST_F(EndToEnd, ConnectAndDisconnect) {
  Engine();
  Component(engine_->Port());
  Connect();
  EXPECT_EQ(sms_->ConnectionState(), "online");
  sms_->SetActive(false);
  ASSERT_TRUE(PumpFor("disconnected"));
  EXPECT_EQ(sms_->ConnectionState(), "offline");
  // Comparing the whole log also shows that a disconnect the host asked for raises no error line,
  // unlike a lost link.
  EXPECT_EQ(log_, (std::vector<std::string>{"connecting", "connected", "disconnected"}));
}

TEST_F(EndToEnd, WrongPasswordCannotConnect) {
  Engine();
  Component(engine_->Port());
  sms_->UserPassword = "wrong";
  sms_->SetActive(true);
  ASSERT_TRUE(PumpFor("could not connect")) << Log();
  // The third line is the awaited "could not connect", so the error that explains it has to come
  // before it.
  ASSERT_EQ(log_.size(), 3u) << Log();
  EXPECT_EQ(log_[0], "connecting");
  // rfind with position 0 matches only at the start, so this fixes the code and leaves the wording
  // after it open.
  EXPECT_EQ(log_[1].rfind("error 204 ", 0), 0u) << log_[1];
  // The SMPP status name for an invalid password, so the host can tell a refused login from other
  // failures.
  EXPECT_NE(log_[1].find("ESME_RINVPASWD"), std::string::npos) << log_[1];
  EXPECT_EQ(log_[1].find("wrong"), std::string::npos) << "the password is never shown";
  EXPECT_FALSE(sms_->Active());
}

TEST_F(EndToEnd, NoEngineCannotConnect) {
  // Nothing listens on this port, so the attempt ends before any bind. In contrast to the refused
  // password, no error line is expected.
  Component(test::FreeLoopbackPort());
  sms_->SetActive(true);
  ASSERT_TRUE(PumpFor("could not connect")) << Log();
  EXPECT_EQ(log_, (std::vector<std::string>{"connecting", "could not connect"}));
  EXPECT_FALSE(sms_->Active());
  // Refused while offline, through the component's own refusal path.
  const std::string id = Send(u"+15550001", u"Hello");
  ASSERT_TRUE(PumpFor("rejected " + id));
  EXPECT_EQ(Count("error 100 not connected"), 1u) << Log();
}

TEST_F(EndToEnd, AMessageIsAcceptedTransmittedAndDelivered) {
  Engine();
  Component(engine_->Port());
  Connect();
  const std::string id = Send(u"+15550001", u"Hello");
  ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
  const auto accepted = IndexOf("accepted " + id), transmitted = IndexOf("transmitted " + id);
  // Presence comes first: a missing line has index -1, and the comparison below would pass for it.
  ASSERT_GE(accepted, 0);
  ASSERT_GE(transmitted, 0);
  EXPECT_LT(accepted, transmitted);
  EXPECT_LT(transmitted, IndexOf("delivered " + id));
  EXPECT_EQ(CountPrefix("rejected"), 0u);
}

TEST_F(EndToEnd, AnUnreachableNumberIsUndeliverable) {
  // A number prefix: +15550001 begins with +1555 and so cannot be reached.
  Engine({"--unreachable", "+1555"});
  Component(engine_->Port());
  Connect();
  const std::string id = Send(u"+15550001", u"Hello");
  ASSERT_TRUE(PumpFor("undeliverable " + id)) << Log();
  // Acceptance only says that the message was taken, so it is reported even though delivery fails
  // later.
  EXPECT_EQ(Count("accepted " + id), 1u);
  EXPECT_EQ(Count("delivered " + id), 0u);
}

TEST_F(EndToEnd, EchoedTextComesBackUnchanged) {
  Engine();
  Component(engine_->Port());
  Connect();
  WideString long500;
  // The alphabet repeats every 26 letters while a full part holds 153, so the four parts begin
  // with a, x, u and r, and parts joined in the wrong order would not match.
  for (int i = 0; i < 500; ++i) long500.push_back(static_cast<char16_t>(u'a' + i % 26));
  const WideString texts[] = {
      u"Hello world",
      u"a\u03A9",
      u"smile \U0001F600",
      u"&<>'\"",
      u"line one\r\nline two \u03A9",  // a line break survives in text that goes as UCS2
      u"caf\u00E9 \u00FC\u00DF",
      long500,
  };
  for (const WideString& text : texts) {
    // Each echo is awaited before the next text is sent, so received_.back() is the answer to this
    // one.
    const std::size_t before = received_.size();
    const std::string id = Send(kEcho, text);
    ASSERT_TRUE(Pump([&] { return received_.size() > before; })) << Log();
    const Received& r = received_.back();
    EXPECT_EQ(r.text, text) << "message " << id;
    // The echo comes from the number the message was sent to.
    EXPECT_EQ(r.originator, u"+19995550101");
    EXPECT_EQ(r.recipient, u"+19995550102");
    EXPECT_FALSE(r.operator_.empty());
    EXPECT_EQ(Count("accepted " + id), 1u);
  }
  EXPECT_EQ(received_.size(), std::size(texts)) << "each long text arrives once, whole";
}

TEST_F(EndToEnd, LinkLossIsReportedAndAutoReconnectBringsItBack) {
  Engine();
  Component(engine_->Port());
  // Set before connecting; without it a lost link switches the component off, as the next test
  // shows.
  sms_->AutoReconnectIfLinkDown = true;
  Connect();
  engine_->Kill();
  ASSERT_TRUE(PumpFor("disconnected")) << Log();
  const auto down = IndexOf("disconnected");
  // At least 1, because the line before it is read next.
  ASSERT_GE(down, 1);
  EXPECT_EQ(log_[down - 1].rfind("error 202 ", 0), 0u) << Log();
  // The component stays switched on while the link is down, since it is still trying to come back.
  EXPECT_TRUE(sms_->Active());
  // The component's ServerPort is not touched, so the restarted engine has to be found on the same
  // port.
  engine_->Start();
  // Two, because the "connected" from Connect() is still in the log.
  ASSERT_TRUE(PumpFor("connected", 2, 15s)) << Log();
  const std::string id = Send(u"+15550001", u"after the outage");
  ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
}

TEST_F(EndToEnd, WithoutAutoReconnectALostLinkSwitchesTheComponentOff) {
  Engine();
  Component(engine_->Port());
  Connect();
  engine_->Kill();
  ASSERT_TRUE(PumpFor("disconnected")) << Log();
  EXPECT_FALSE(sms_->Active());
  // With the engine back, a driver that went on trying would succeed and log a second "connected"
  // during the wait.
  engine_->Start();
  Pump([] { return false; }, 1500ms);  // longer than the driver's backoff
  EXPECT_EQ(Count("connected"), 1u) << Log();
  EXPECT_EQ(sms_->ConnectionState(), "offline");
}

TEST_F(EndToEnd, AnEngineThatStopsAnsweringIsNoResponse) {
  Engine({"--stop-answering-after", "1"});  // answers the bind, then nothing
  Component(engine_->Port());
  Connect();
  // With the fixture's timers the driver probes after 1000 ms of idling and gives up 1500 ms
  // later, so about 2.5 s pass; the 15 s are margin.
  ASSERT_TRUE(PumpFor("disconnected", 1, 15s)) << Log();
  EXPECT_EQ(CountPrefix("error 203 "), 1u) << Log();
  EXPECT_NE(Log().find("enquire_link"), std::string::npos);
}

TEST_F(EndToEnd, ThrottledAndQueueFullMessagesAreStillAcceptedInOrder) {
  const std::vector<std::string> faults[] = {{"--throttle", "20"}, {"--queue-full-every", "4"}};
  for (const auto& args : faults) {
    SCOPED_TRACE(args[0]);
    // Each round needs its own engine arguments and an empty log, or the counts below would
    // include the round before. In the first round there is nothing to take down yet.
    TearDown();
    log_.clear();
    Engine(args);
    Component(engine_->Port());
    Connect();
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) ids.push_back(Send(u"+15550001", u"message " + WideString(1, u'A' + i % 26)));
    // Rejected messages count towards the end of the wait, so a rejection shows up in the next
    // check and not as a timeout.
    ASSERT_TRUE(Pump([&] { return CountPrefix("accepted ") + CountPrefix("rejected ") >= ids.size(); }, 20s)) << Log();
    EXPECT_EQ(CountPrefix("rejected "), 0u) << Log();
    std::vector<std::string> accepted;
    for (const std::string& l : log_) {
      // 9 is the length of "accepted ", which leaves the id.
      if (l.rfind("accepted ", 0) == 0) accepted.push_back(l.substr(9));
    }
    if (args[0] == "--throttle") {
      EXPECT_EQ(accepted, ids) << "throttling keeps the order";
    } else {
      // Here every message must get through, but one may overtake another, so the ids are compared
      // as sets.
      EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()), std::set<std::string>(ids.begin(), ids.end()));
    }
  }
}

TEST_F(EndToEnd, RefusedSubmitsAreRejected) {
  Engine({"--fail-every", "3"});
  Component(engine_->Port());
  Connect();
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    AnsiString id;
    sms_->SendSMSEx(u"+15550009", u"+15550001", u"SMS:TEXT", u"number " + WideString(1, u'0' + i), u"op", id);
    ids.push_back(id);
  }
  ASSERT_TRUE(Pump([&] { return CountPrefix("accepted ") + CountPrefix("rejected ") >= 6; })) << Log();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Messages are counted from 1, so indexes 2 and 5 are the refused ones.
    const bool third = (i + 1) % 3 == 0;
    EXPECT_EQ(Count("rejected " + ids[i]), third ? 1u : 0u) << i;
    EXPECT_EQ(Count("accepted " + ids[i]), third ? 0u : 1u) << i;
    if (third) {
      const auto rejected = IndexOf("rejected " + ids[i]);
      // The error line stands directly before its "rejected" line, which is how a host can link
      // the two, as the error itself names no id.
      EXPECT_EQ(log_[rejected - 1], "error 101 Could not send message to the message engine");
    }
  }
}

TEST_F(EndToEnd, ReceiptsInAnotherFormStillFindTheirMessage) {
  for (const char* form : {"decimal", "padded"}) {
    SCOPED_TRACE(form);
    TearDown();
    log_.clear();
    Engine({"--receipt-id", form});
    Component(engine_->Port());
    Connect();
    std::vector<std::string> ids;
    // All twenty have the same recipient and text, so only the id can match a receipt to its
    // message.
    for (int i = 0; i < 20; ++i) ids.push_back(Send(u"+15550001", u"Hello"));
    ASSERT_TRUE(Pump([&] { return CountPrefix("delivered ") >= ids.size(); }, 15s)) << Log();
    for (const std::string& id : ids) {
      EXPECT_EQ(Count("delivered " + id), 1u) << id;
      // Exactly one of each: a receipt in another form must neither be lost nor make an event
      // repeat.
      EXPECT_EQ(Count("transmitted " + id), 1u) << id;
    }
  }
}

}  // namespace
}  // namespace tavro
