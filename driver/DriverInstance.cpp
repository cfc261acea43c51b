#include "driver/DriverInstance.h"

#include <random>

#include "driver/EnvelopeReader.h"
#include "driver/Replies.h"
#include "driver/Session.h"

namespace tavro::driver {
namespace {

// Room for this many commands stays with an instance between its batches (a command is the size
// of a message, about 200 bytes, and an instance keeps two such vectors).
constexpr std::size_t kKeptCommands = 16;

}  // namespace

NotifyResult DriverInstance::Shared::Notify(const char* command, const char* payload) {
  if (!notify) return NotifyResult::Taken;
  try {
    return notify(command, payload);
  } catch (...) {
    // The host's callback must not unwind into the session; what it threw on is gone.
    return NotifyResult::Taken;
  }
}

// Relaxed order is enough, since the count guards no other data.
void DriverInstance::Shared::MessageEnded() { pending.fetch_sub(1, std::memory_order_relaxed); }

void DriverInstance::Shared::GaveUp(std::uint64_t gen) {
  std::lock_guard lock(mutex);
  // A newer "connect" still on its way to the session keeps the instance accepting.
  if (generation == gen) accepting = false;
}

DriverInstance::DriverInstance(asio::io_context& io, const Config& config, NotifyFunction notify,
                               SettingsFunction settings, std::int32_t instance)
    : io_(io),
      config_(config),
      settings_(std::move(settings)),
      shared_(std::make_shared<Shared>(std::move(notify))),
      session_(std::make_shared<Session>(io, config, shared_, instance)),
      // Long messages of successive runs to one phone must not share references.
      reference_(static_cast<std::uint16_t>(std::random_device{}())) {
  shared_->queueLimit = config.queue_limit;
  shared_->text = TextSettings{TextChoiceOf(config), config.long_messages};
}

DriverInstance::~DriverInstance() {
  // The posted handler holds its own reference, so the session outlives this object until Shutdown
  // has run.
  asio::post(io_, [session = session_] { session->Shutdown(); });
}

void DriverInstance::SetLogin(Login login) {
  std::lock_guard lock(loginMutex_);
  login_ = std::move(login);
}

void DriverInstance::Connect() {
  Login login;
  {
    std::lock_guard lock(loginMutex_);
    login = login_;
  }
  // Read here, on the host's thread, where the host sets the environment that finds the file.
  LinksFileResult settings = settings_ ? settings_(login) : LinksFileResult{LinkSettings{config_, {}}, {}};
  std::unique_lock lock(shared_->mutex);
  shared_->accepting = true;
  if (settings.settings) {
    const Config& config = settings.settings->config;
    shared_->queueLimit = config.queue_limit;
    shared_->text = TextSettings{TextChoiceOf(config), config.long_messages};
  }
  const std::uint64_t generation = ++shared_->generation;
  Enqueue(std::make_unique<ConnectCommand>(ConnectCommand{std::move(login), generation, std::move(settings)}), lock);
}

void DriverInstance::Disconnect() {
  std::unique_lock lock(shared_->mutex);
  shared_->accepting = false;
  Enqueue(DisconnectCommand{}, lock);
}

void DriverInstance::Raised(std::uint64_t count) {
  std::unique_lock lock(shared_->mutex);
  if (count <= shared_->raised) return;
  shared_->raised = count;
  const bool post = !shared_->drainPosted;
  shared_->drainPosted = true;
  lock.unlock();
  if (post) asio::post(io_, [shared = shared_, session = session_] { Drain(shared, session); });
}

std::optional<std::string> DriverInstance::Envelope(const char* text) {
  TextSettings settings;
  {
    std::lock_guard lock(shared_->mutex);
    settings = shared_->text;
  }
  auto read = ReadEnvelope(text != nullptr ? AnsiString(text) : AnsiString(),
                           reference_.fetch_add(1, std::memory_order_relaxed), settings);
  if (auto* refusal = std::get_if<Refusal>(&read)) return std::move(refusal->text);

  std::unique_lock lock(shared_->mutex);
  if (!shared_->accepting) return std::string(reply::kNotConnected);
  if (shared_->pending.load(std::memory_order_relaxed) >= shared_->queueLimit) return std::string(reply::kQueueFull);
  shared_->pending.fetch_add(1, std::memory_order_relaxed);
  Enqueue(std::move(std::get<OutgoingMessage>(read)), lock);
  return std::nullopt;
}

std::size_t DriverInstance::Pending() const { return shared_->pending.load(std::memory_order_relaxed); }

void DriverInstance::Enqueue(Command command, std::unique_lock<std::mutex>& lock) {
  shared_->commands.push_back(std::move(command));
  const bool post = !shared_->drainPosted;
  shared_->drainPosted = true;
  // Released before posting, so that the I/O thread does not run into a held mutex; the caller
  // gets its lock back unlocked.
  lock.unlock();
  // One wake-up per batch: commands that arrive meanwhile ride along.
  if (post) asio::post(io_, [shared = shared_, session = session_] { Drain(shared, session); });
}

void DriverInstance::Drain(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Session>& session) {
  std::vector<Command>& batch = shared->draining;
  std::uint64_t raised = 0;
  {
    std::lock_guard lock(shared->mutex);
    batch.swap(shared->commands);
    shared->drainPosted = false;
    raised = shared->raised;
  }
  // Before the commands: it answers for notifications taken already.
  session->Raised(raised);
  for (Command& command : batch) {
    if (auto* c = std::get_if<std::unique_ptr<ConnectCommand>>(&command)) {
      session->Connect((*c)->login, std::move((*c)->settings), (*c)->generation);
    } else if (std::holds_alternative<DisconnectCommand>(command)) {
      session->Disconnect();
    } else {
      session->Submit(std::move(std::get<OutgoingMessage>(command)));
    }
  }
  batch.clear();
  // A burst's room is let go: a thousand instances would each keep the largest batch they saw.
  if (batch.capacity() > kKeptCommands) std::vector<Command>().swap(batch);
  session->Flush();
}

}  // namespace tavro::driver
