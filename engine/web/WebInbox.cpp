#include "engine/web/WebInbox.h"

#include <httplib.h>
#include <sys/socket.h>
#include <algorithm>

#include "engine/web/Api.h"
#include "engine/web/BoundedTaskQueue.h"
#include "engine/web/MessageJson.h"

namespace tavro::engine::web {
namespace {

// Threads for requests; each open page's live stream holds one of them, so there are more of
// them than pages allowed.
constexpr std::size_t kExtraThreads = 8;
constexpr std::size_t kMaxQueuedConnections = 64;
constexpr auto kSessionsEvery = std::chrono::seconds(1);
// How often the engine's reports are taken into the store: soon enough for a person watching.
constexpr auto kTakeEvery = std::chrono::milliseconds(20);
// A request on the loopback comes at once: short waits, so that a connection left open (a
// browser keeps them) holds a thread, and the engine's exit, for two seconds at the most.
constexpr auto kReadTimeout = std::chrono::seconds(2);
constexpr time_t kKeepAliveSeconds = 1;
constexpr auto kWriteTimeout = std::chrono::seconds(5);

template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

WebInbox::WebInbox(asio::io_context& io, Engine& engine, const WebOptions& options, InboxLimits limits)
    : engine_(engine), address_(options.address) {
  limits.maxMessages = options.maxMessages;
  std::optional<std::string> token;
  if (options.tokenFile) token = LoadToken(*options.tokenFile);
  state_ = std::make_unique<InboxState>(io, engine, limits, std::move(token));

  server_ = std::make_unique<httplib::Server>();
  const std::size_t threads = limits.maxLiveClients + kExtraThreads;
  server_->new_task_queue = [threads] { return new BoundedTaskQueue(threads, kMaxQueuedConnections); };
  server_->set_payload_max_length(limits.maxBody);
  server_->set_read_timeout(kReadTimeout);
  server_->set_write_timeout(kWriteTimeout);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // cpp-httplib would also set SO_REUSEPORT, and a second engine could then take the same port
  // unnoticed: only SO_REUSEADDR, as the SMPP listener has, so that a restart gets it at once.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  AddRoutes(*server_, *state_);
  const int port = options.port == 0 ? server_->bind_to_any_port(options.address)
                                     : (server_->bind_to_port(options.address, options.port) ? options.port : -1);
  if (port <= 0)
    throw WebError("cannot listen on " + options.address + ":" + std::to_string(options.port) +
                   " (taken by another program, or not an address of this machine); pick another with --web ADDR:PORT");
  port_ = static_cast<std::uint16_t>(port);
  observer_ = std::make_unique<QueueingObserver>(state_->queue);
  engine_.SetObserver(observer_.get());
}

WebInbox::~WebInbox() { Stop(); }

std::string WebInbox::Url() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + "/";
}

void WebInbox::Start() {
  serverThread_ = std::thread([this] { server_->listen_after_bind(); });
  updateThread_ = std::thread([this] { Update(); });
}

void WebInbox::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  engine_.SetObserver(nullptr);
  state_->link.Close();
  state_->feed.Close();
  state_->queue.Close();
  server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  if (updateThread_.joinable()) updateThread_.join();
}

// Takes the engine's reports into the store and sends what changed to the open pages; while
// pages are open, also the sessions (their windows change without a report) once a second.
void WebInbox::Update() {
  InboxState& s = *state_;
  auto lastSessions = std::chrono::steady_clock::now() - kSessionsEvery;
  std::string sessionsShown;
  std::uint64_t droppedShown = 0;
  std::uint64_t lostShown = 0;
  while (!stopping_) {
    std::vector<EngineEvent> events = s.queue.Take(kTakeEvery);
    bool sessionsChanged = false;
    std::vector<std::uint64_t> changed;
    {
      std::lock_guard lock(s.storeMutex);
      for (const auto& event : events) {
        std::visit(Visitor{[&](const SubmitEvent& e) { changed.push_back(s.store.Apply(e)); },
                           [&](const OutgoingEvent& e) { changed.push_back(s.store.Apply(e)); },
                           [&](const SessionsEvent&) { sessionsChanged = true; }},
                   event);
      }
    }
    s.queue.Return(std::move(events));
    {
      std::lock_guard lock(s.storeMutex);
      if (s.feed.Clients() == 0) continue;
      std::sort(changed.begin(), changed.end());
      changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
      for (const std::uint64_t id : changed)
        if (id) PublishMessage(s, id);
      if (s.store.DroppedOldest() != droppedShown) {
        droppedShown = s.store.DroppedOldest();
        s.feed.Publish("dropped", Dump({{"below", s.store.FirstId()}}));
      }
    }
    if (const auto lost = s.queue.Lost(); lost != lostShown) {
      lostShown = lost;
      s.feed.Publish("lost", Dump({{"lostEvents", lost}}));
    }
    const auto now = std::chrono::steady_clock::now();
    if (sessionsChanged || now - lastSessions >= kSessionsEvery) {
      lastSessions = now;
      Engine* engine = &engine_;
      const auto sessions = s.link.Call<std::vector<SessionInfo>>([engine] { return engine->Sessions(); });
      if (!sessions) continue;
      std::string shown = Dump(ToJson(*sessions));
      if (shown != sessionsShown) {
        sessionsShown = std::move(shown);
        s.feed.Publish("sessions", sessionsShown);
      }
    }
  }
}

}  // namespace tavro::engine::web
