// A fast SMSC floods the component with incoming messages, keeping a window of 64 deliver_sm
// open and refilling it as fast as they are answered, while the component's thread takes
// nothing for a while. The process must stay small, every message the SMSC was answered for
// must reach the host exactly once, in order, and nothing unanswered may be lost either.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FaultClient.h"
#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "tests/driver/ScriptedPeer.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;
namespace cmd = smpp::cmd;

class Smsc {
 public:
  static constexpr std::size_t kWindow = 64;

  std::uint16_t Port() const { return peer_.Port(); }
  bool Bind() { return peer_.AcceptAndBind(); }

  // Fills the window, then takes the answers that are there within wait.
  void Flood(std::chrono::milliseconds wait) {
    while (open_.size() < kWindow) {
      smpp::ShortMessage sm;
      sm.source_addr_ton = 1;
      sm.source_addr = "19995550101";
      sm.dest_addr_ton = 1;
      sm.destination_addr = "15550100001";
      sm.short_message = "flood " + std::to_string(next_) + " " + std::string(100, 'x');
      peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, next_, sm});
      open_.insert(next_++);
    }
    while (auto pdu = peer_.Read(wait)) {
      wait = 0ms;
      if (pdu->command_id == cmd::EnquireLink) {
        peer_.Send(smpp::MakeResponse(*pdu, smpp::status::ROK));
        continue;
      }
      ASSERT_EQ(pdu->command_id, cmd::DeliverSmResp);
      ASSERT_EQ(open_.erase(pdu->sequence_number), 1u) << "answered twice, or never sent";
      answered_.push_back(pdu->sequence_number);
    }
  }

  const std::vector<std::uint32_t>& Answered() const { return answered_; }

 private:
  ScriptedPeer peer_;
  std::uint32_t next_ = 1;
  std::set<std::uint32_t> open_;
  std::vector<std::uint32_t> answered_;
};

TEST(Flood, AComponentThatTakesNothingForAWhileHoldsTheSmscBackAndLosesNothing) {
  Smsc smsc;
  TTavroSMSServer component;
  component.ServerIP = "127.0.0.1";
  component.ServerPort = smsc.Port();
  std::vector<std::uint32_t> raised;
  std::size_t errors = 0;
  component.OnSMSReceived = [&](WideString, WideString, WideString text, WideString, WideString) {
    raised.push_back(static_cast<std::uint32_t>(std::stoul(WideToAnsi(text).substr(6))));
  };
  component.OnError = [&](std::int32_t, AnsiString) { ++errors; };
  component.SetActive(true);
  ASSERT_TRUE(smsc.Bind());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return component.ConnectionState() == "online"; }, 5s));

  // The component's thread (this one) takes nothing for a while; the SMSC keeps pushing.
  const std::size_t rssBefore = CurrentRssBytes();
  const auto stalledUntil = Clock::now() + ScaledTime(2000ms, 4000ms);
  while (Clock::now() < stalledUntil) smsc.Flood(20ms);
  const std::size_t rssStalled = CurrentRssBytes();
  const std::size_t answeredWhileStalled = smsc.Answered().size();
  // The component's queue (4,096 notifications) and the SMSC's window are all that may wait.
  EXPECT_LE(answeredWhileStalled, component.MaxWaitingNotifications() + Smsc::kWindow)
      << "the driver kept answering while the component took nothing";
  EXPECT_LT(rssStalled, rssBefore + 64u * 1024 * 1024) << "memory grew while the component took nothing";

  // The thread takes notifications again: the flood goes on, and ends.
  const std::size_t target = answeredWhileStalled + Scaled(20'000, 4'000);
  const auto deadline = Clock::now() + ScaledTime(30s, 90s);
  while (smsc.Answered().size() < target && Clock::now() < deadline) {
    smsc.Flood(1ms);
    ProcessMessages();
  }
  ASSERT_GE(smsc.Answered().size(), target) << "the link did not come back to speed";
  // What was answered has all been handed over by now, or is on its way.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return raised.size() >= smsc.Answered().size(); }, 10s))
      << raised.size() << " raised of " << smsc.Answered().size() << " answered";

  const std::set<std::uint32_t> unique(raised.begin(), raised.end());
  EXPECT_EQ(unique.size(), raised.size()) << "a message raised twice";
  EXPECT_TRUE(std::is_sorted(raised.begin(), raised.end())) << "messages raised out of order";
  std::size_t lost = 0;
  for (std::uint32_t seq : smsc.Answered()) lost += unique.count(seq) == 0 ? 1 : 0;
  EXPECT_EQ(lost, 0u) << "answered to the SMSC, never raised";
  EXPECT_EQ(errors, 0u);
  component.SetActive(false);
}

}  // namespace
}  // namespace tavro::test
