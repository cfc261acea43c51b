// The fixture of the tests that run one driver instance against a scripted SMSC: short timers,
// the instance on an I/O thread of its own (on the steady clock, or on one the test moves), its
// notifications, and the PDUs a test plays as the SMSC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/Clock.h"
#include "driver/DriverInstance.h"
#include "driver/IoThread.h"
#include "driver/ReadingProbe.h"
#include "smpp/Receipt.h"
#include "tests/driver/EnvelopeText.h"
#include "tests/driver/Recorder.h"
#include "tests/driver/ScriptedPeer.h"
#include "tests/support/ManualClock.h"

namespace tavro::test {

// Timers short enough for a test to see them run out; the enquire_link timer is out of the way
// unless a test sets it.
inline driver::Config FastConfig() {
  using namespace std::chrono_literals;
  driver::Config c;
  c.response_timeout = 3000ms;
  c.connect_timeout = 2000ms;
  c.enquire_link_idle = 60s;
  c.unbind_timeout = 300ms;
  c.backoff_initial = 20ms;
  c.backoff_max = 100ms;
  c.throttle_pause = 20ms;
  c.throttle_pause_max = 80ms;
  return c;
}

// A delivery receipt for the message the SMSC knows as id, in a deliver_sm, from the message's
// recipient (its destination, without the "+"); textOnly sends the id in the text alone, as
// many intermediate notifications do.
inline smpp::Pdu ReceiptPdu(const std::string& id, const char* stat, std::uint32_t seq, bool intermediate = false,
                            const std::string& from = "15550001", bool textOnly = false) {
  smpp::ShortMessage sm;
  sm.source_addr_ton = 1;
  sm.source_addr = from;
  sm.destination_addr = "15550002";
  smpp::Receipt r;
  r.id = id;
  r.stat = stat;
  smpp::WriteReceipt(sm, r, intermediate);
  if (textOnly) sm.tlvs.items.clear();
  return smpp::Pdu{smpp::cmd::DeliverSm, 0, seq, sm};
}

// The links of the process that hold their reading now (driver::ReadingProbe).
inline std::uint32_t LinksHeld() { return driver::ReadingProbe::held.load(std::memory_order_acquire); }

// True once more links hold their reading than before, false when none more did within timeout.
inline bool WaitForReadingHeld(std::uint32_t before,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (LinksHeld() <= before) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SessionFixture : public ::testing::Test {
 protected:
  // Makes the instance, logging in as "user" with "pw" at the peer. With settings, each
  // "connect" takes what it returns, as from the links file; without, every link has config.
  void Start(driver::Config config = FastConfig(), driver::DriverInstance::SettingsFunction settings = {}) {
    io_ =
        std::make_unique<driver::IoThread>(manualClock_ ? static_cast<driver::Clock&>(clock_) : driver::SystemClock());
    driver_ =
        std::make_unique<driver::DriverInstance>(io_->Context(), config, recorder_.Function(), std::move(settings));
    io_->Start();
    driver_->SetLogin(driver::Login{"127.0.0.1", peer_.Port(), "user", "pw"});
  }
  void TearDown() override {
    driver_.reset();
    if (io_) io_->Stop();
    io_.reset();
  }

  // Called before Start: the instance's deadlines read clock_, which stands still until Advance.
  void UseManualClock() { manualClock_ = true; }
  // Moves clock_ on and returns once the I/O thread has run what became due.
  void Advance(std::chrono::milliseconds by) {
    clock_.Advance(by);
    Settle();
  }
  // Returns once the I/O thread has run what was posted to it before, and what that posted in
  // turn (a few turns deep).
  void Settle() {
    for (int turn = 0; turn < 4; ++turn) {
      auto ran = std::make_shared<std::promise<void>>();
      asio::post(io_->Context(), [ran] { ran->set_value(); });
      ASSERT_EQ(ran->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
          << "the I/O thread is stuck";
    }
  }

  // Start, connect and bind; the session is online afterwards.
  void Online(driver::Config config = FastConfig()) {
    Start(config);
    GoOnline();
  }
  void GoOnline() {
    driver_->Connect();
    ASSERT_TRUE(peer_.AcceptAndBind());
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "online"));
  }

  // Queues a message with a given SMS ID and text; the driver must take it.
  void Send(const std::string& id, const std::string& text = "Hello") {
    EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields().Text(text).Id(id)).c_str()), std::nullopt) << id;
  }

  // The next submit_sm, or an empty PDU (and a failure) when none comes.
  smpp::Pdu Submit() {
    auto pdu = peer_.ReadCommand(smpp::cmd::SubmitSm);
    EXPECT_TRUE(pdu) << "no submit_sm arrived";
    return pdu ? *pdu : smpp::Pdu{};
  }

  void Answer(const smpp::Pdu& submit, std::uint32_t st, const std::string& id = "") {
    peer_.Send(smpp::MakeSubmitResp(submit.sequence_number, st, id));
  }

  void SendReceipt(const std::string& id, const char* stat, std::uint32_t seq, bool intermediate = false,
                   const std::string& from = "15550001", bool textOnly = false) {
    peer_.Send(ReceiptPdu(id, stat, seq, intermediate, from, textOnly));
  }

  // The CallbackId and Message of each delivery report so far, as "id=code".
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string& payload : recorder_.Payloads("envelope")) {
      TEnvelope e("");
      e.FromXML(payload);
      out.push_back(e.CallbackId + "=" + e.Message);
    }
    return out;
  }

  ManualClockOf<driver::Clock> clock_;  // outlives the instance and its deadlines
  bool manualClock_ = false;
  ScriptedPeer peer_;
  Recorder recorder_;
  std::unique_ptr<driver::IoThread> io_;
  std::unique_ptr<driver::DriverInstance> driver_;
};

}  // namespace tavro::test
