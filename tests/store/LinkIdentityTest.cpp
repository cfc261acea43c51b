// Which sessions share receipts: those whose bound links have one identity, the address the
// connection reached, the port, the SMSC's system id from the bind response and the user, or
// the links file's link_id instead of the first three. Two driver instances of one process
// against one scripted listener: a receipt that reaches the second instance's bind reaches the
// first one's message only when their links are one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/DriverInstance.h"
#include "driver/IoThread.h"
#include "smpp/Receipt.h"
#include "tests/driver/EnvelopeText.h"
#include "tests/driver/Recorder.h"
#include "tests/driver/ScriptedPeer.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
namespace cmd = smpp::cmd;
namespace status = smpp::status;

smpp::Pdu Receipt(const std::string& id, const char* stat, std::uint32_t seq) {
  smpp::ShortMessage sm;
  sm.source_addr_ton = 1;
  sm.source_addr = "15550001";  // the message's recipient
  sm.destination_addr = "15550002";
  smpp::Receipt r;
  r.id = id;
  r.stat = stat;
  smpp::WriteReceipt(sm, r, false);
  return smpp::Pdu{cmd::DeliverSm, 0, seq, sm};
}

TEST(LinkIdentity, ReceiptsAreSharedBetweenBindsOfOneSmscOnly) {
  struct Side {
    const char* server;
    const char* smsc;  // system_id of the bind response
    const char* linkId;
  };
  const struct Case {
    const char* name;
    Side sender, receiver;
    bool shared;
  } cases[] = {
      {"one SMSC by two names", {"localhost", "SMSC-A", ""}, {"127.0.0.1", "SMSC-A", ""}, true},
      {"two SMSCs behind one address", {"127.0.0.1", "SMSC-EAST", ""}, {"127.0.0.1", "SMSC-WEST", ""}, false},
      {"link_id names one SMSC", {"localhost", "SMSC-1", "provider"}, {"127.0.0.1", "SMSC-2", "provider"}, true},
      {"link_id tells two apart", {"127.0.0.1", "SMSC-A", "north"}, {"127.0.0.1", "SMSC-A", "south"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer smsc;       // takes both clients on its one port
    test::ScriptedPeer ownerLink;  // then holds the sender's connection
    test::Recorder owner, other;
    IoThread io;
    io.Start();
    {
      Config config;
      config.response_timeout = 3000ms;
      config.enquire_link_idle = 60s;
      config.unbind_timeout = 300ms;
      config.receipt_store = "memory";
      Config senderConfig = config, receiverConfig = config;
      senderConfig.link_id = c.sender.linkId;
      receiverConfig.link_id = c.receiver.linkId;
      DriverInstance sender(io.Context(), senderConfig, owner.Function());
      DriverInstance receiver(io.Context(), receiverConfig, other.Function());
      sender.SetLogin(Login{c.sender.server, smsc.Port(), "user", "pw"});
      sender.Connect();
      ASSERT_TRUE(smsc.AcceptAndBind(status::ROK, c.sender.smsc));
      ASSERT_TRUE(owner.WaitFor("connectionState", "online"));
      smsc.HandOver(ownerLink);
      receiver.SetLogin(Login{c.receiver.server, smsc.Port(), "user", "pw"});
      receiver.Connect();
      ASSERT_TRUE(smsc.AcceptAndBind(status::ROK, c.receiver.smsc));
      ASSERT_TRUE(other.WaitFor("connectionState", "online"));

      ASSERT_EQ(sender.Envelope(test::EnvelopeText(test::EnvelopeFields().Id("9001")).c_str()), std::nullopt);
      auto submit = ownerLink.ReadCommand(cmd::SubmitSm);
      ASSERT_TRUE(submit);
      ownerLink.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "e5"));
      ASSERT_TRUE(owner.WaitFor("sendSuccess", "9001"));

      // On the receiver's bind: the sender's message only when the links are one.
      smsc.Send(Receipt("e5", "UNDELIV", 71));
      ASSERT_TRUE(smsc.ReadCommand(cmd::DeliverSmResp));
      if (!c.shared) {
        // The sender's own SMSC reports it later, on the sender's bind.
        ownerLink.Send(Receipt("e5", "DELIVRD", 72));
        ASSERT_TRUE(ownerLink.ReadCommand(cmd::DeliverSmResp));
      }
      ASSERT_TRUE(owner.WaitFor("envelope", "DELIVERYREPORT"));
      const auto reports = owner.Payloads("envelope");
      ASSERT_EQ(reports.size(), 1u);
      TEnvelope report("");
      report.FromXML(reports[0]);
      EXPECT_EQ(report.CallbackId, "9001");
      EXPECT_EQ(report.Message, c.shared ? "2" : "0");
      EXPECT_EQ(other.Count("envelope"), 0u);
    }
    io.Stop();
  }
}

}  // namespace
}  // namespace tavro::driver
