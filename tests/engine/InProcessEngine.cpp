#include "tests/engine/InProcessEngine.h"

#include <asio/post.hpp>
#include <future>
#include <stdexcept>

#include "engine/Accounts.h"
#include "engine/Options.h"

namespace tavro::test {
namespace {

// Real time the engine's thread may take for what the test waits for (it never waits itself).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kPatience = std::chrono::seconds(60);
#else
constexpr auto kPatience = std::chrono::seconds(20);
#endif

engine::Options Parse(const std::vector<std::string>& args) {
  // A port of its own, unless the test names one (the last --listen counts).
  std::vector<std::string> all{"--listen", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  engine::ParsedOptions parsed = engine::ParseOptions(all);
  if (parsed.outcome != engine::ParsedOptions::Outcome::Run)
    throw std::runtime_error("tavro-engine arguments not for a run: " + parsed.text);
  parsed.options.web.enabled = false;
  return parsed.options;
}

engine::Accounts LoadAccounts(const engine::Options& options) {
  if (!options.accountsFile) return engine::Accounts::Default();
  try {
    return engine::Accounts::Load(*options.accountsFile);
  } catch (const engine::AccountsError& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

InProcessEngine::InProcessEngine(const std::vector<std::string>& args) {
  const engine::Options options = Parse(args);
  engine_ = std::make_unique<engine::Engine>(io_, options, LoadAccounts(options), out_, clock_);
  port_ = engine_->LocalEndpoint().port();
  engine_->Start();
  std::promise<void> ended;
  ended_ = ended.get_future();
  thread_ = std::thread([this, ended = std::move(ended)]() mutable {
    io_.run();
    ended.set_value();
  });
}

InProcessEngine::~InProcessEngine() { Stop(); }

void InProcessEngine::Advance(engine::Clock::Duration by) {
  // What the engine is handling now (a line the test saw may come before the rest of what it
  // does then, such as arming a timeout) happens at the time it came.
  Settle();
  clock_.Advance(by);
  // Each timer's check was posted as the clock moved, ahead of this.
  Settle();
}

void InProcessEngine::Settle() {
  if (stopped_) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  asio::post(io_, [done] { done->set_value(); });
  if (ran.wait_for(kPatience) != std::future_status::ready)
    throw std::runtime_error("the in-process engine's thread did not get round to the test's call");
}

void InProcessEngine::Hold() {
  Release();
  held_ = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> holding = entered->get_future();
  asio::post(io_, [entered, released = held_->get_future().share()] {
    entered->set_value();
    released.wait();
  });
  holding.wait();
}

void InProcessEngine::Release() {
  if (held_) held_->set_value();
  held_.reset();
}

bool InProcessEngine::Stop() {
  if (stopped_) return true;
  stopped_ = true;
  Release();
  asio::post(io_, [this] { engine_->Shutdown(); });
  work_.reset();
  // io.run() returns by itself once the shutdown has left it nothing to do. One that still has
  // work then (a timer, a socket) is stopped, and the test told.
  const bool inTime = ended_.wait_for(kPatience) == std::future_status::ready;
  if (!inTime) io_.stop();
  thread_.join();
  engine_->PrintSummary();
  return inTime;
}

std::vector<std::string> InProcessEngine::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t InProcessEngine::CountLines(const std::string& substring) const {
  std::lock_guard lock(mutex_);
  return CountLocked(substring);
}

std::size_t InProcessEngine::CountLocked(const std::string& substring) const {
  std::size_t n = 0;
  for (const auto& line : lines_)
    if (line.find(substring) != std::string::npos) ++n;
  return n;
}

bool InProcessEngine::WaitForLines(const std::string& substring, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(substring) >= count; });
}

void InProcessEngine::AddLine(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

InProcessEngine::LineBuffer::int_type InProcessEngine::LineBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  xsputn(&c, 1);
  return ch;
}

std::streamsize InProcessEngine::LineBuffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    if (s[i] == '\n') {
      owner_.AddLine(std::move(partial_));
      partial_.clear();
    } else {
      partial_ += s[i];
    }
  }
  return n;
}

}  // namespace tavro::test
