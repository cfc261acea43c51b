// tavro-engine's engine and web inbox in the test's own process, on a free loopback port each,
// with one clock the test moves for both: for what happens when a deadline passes. The engine runs on a
// thread of its own; Block() holds that thread, as a busy engine would be held.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "engine/web/WebInbox.h"
#include "tests/engine/ManualClock.h"

namespace tavro::test {

class InProcessInbox {
 public:
  explicit InProcessInbox(engine::web::InboxLimits limits = {}, std::optional<std::string> tokenFile = {}) {
    engine::Options options;
    options.listenAddress = "127.0.0.1";
    options.listenPort = 0;
    engine_ = std::make_unique<engine::Engine>(io_, options, engine::Accounts::Default(), log_, clock_);
    engine::WebOptions web;
    web.enabled = true;
    web.port = 0;
    web.tokenFile = std::move(tokenFile);
    inbox_ = std::make_unique<engine::web::WebInbox>(io_, *engine_, web, limits, clock_);
    engine_->Start();
    inbox_->Start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InProcessInbox() {
    Release();
    asio::post(io_, [this] { engine_->Shutdown(); });
    work_.reset();
    thread_.join();
    inbox_->Stop();
  }

  ManualClock& Clock() { return clock_; }
  engine::web::WebInbox& Inbox() { return *inbox_; }
  std::uint16_t WebPort() const { return static_cast<std::uint16_t>(std::stoi(inbox_->Url().substr(17))); }

  // Moves the clock on and waits until the inbox's connections have kept their deadlines at the
  // new time.
  template <typename Duration>
  bool Advance(Duration by, std::chrono::milliseconds patience) {
    clock_.Advance(std::chrono::duration_cast<engine::Clock::Duration>(by));
    const auto until = std::chrono::steady_clock::now() + patience;
    while (inbox_->DeadlinesKeptAt() < clock_.Now()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Holds the engine's thread until Release().
  void Block() {
    auto held = std::make_shared<std::promise<void>>();
    released_ = held;
    auto entered = std::make_shared<std::promise<void>>();
    auto waiting = entered->get_future();
    asio::post(io_, [held, entered] {
      entered->set_value();
      held->get_future().wait();
    });
    waiting.wait();
  }
  void Release() {
    if (auto held = released_.lock()) held->set_value();
    released_.reset();
  }

 private:
  ManualClock clock_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::ostringstream log_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::web::WebInbox> inbox_;
  std::thread thread_;
  std::weak_ptr<std::promise<void>> released_;
};

}  // namespace tavro::test
