#include "engine/web/WebInbox.h"

#include <malloc.h>

#include <algorithm>

#include "engine/web/Api.h"
#include "engine/web/HttpServer.h"
#include "engine/web/MessageJson.h"

namespace tavro::engine::web {
namespace {

// Threads for requests: each open page's live stream holds one of them, and each list being
// written another, so there are more of them than both together.
constexpr std::size_t kExtraThreads = 8;
constexpr auto kSessionsEvery = std::chrono::seconds(1);
// How often the engine's reports are taken into the store: soon enough for a person watching.
constexpr auto kTakeEvery = std::chrono::milliseconds(20);
// Lists written since memory was last given back, beyond which it is given back again once no
// list is being written: the threads' allocators keep what a burst of them freed.
constexpr std::uint64_t kGiveBackAfter = 8 * 1024 * 1024;
constexpr auto kGiveBackEvery = std::chrono::seconds(1);

template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

WebInbox::WebInbox(asio::io_context& io, Engine& engine, const WebOptions& options, InboxLimits limits, Clock& clock)
    : engine_(engine), address_(options.address) {
  limits.maxMessages = options.maxMessages;
  std::optional<std::string> token;
  if (options.tokenFile) token = LoadToken(*options.tokenFile);
  state_ = std::make_unique<InboxState>(io, engine, limits, std::move(token), clock);

  ConnectionLimits connections = limits.connections;
  connections.frame.maxBody = limits.maxBody;
  connections.workers = limits.maxLiveClients + limits.maxLists + kExtraThreads;
  server_ = std::make_unique<HttpServer>();
  server_->set_payload_max_length(limits.maxBody);
  server_->set_keep_alive_timeout(std::max<time_t>(1, connections.idleTimeout.count() / 1000));
  server_->set_keep_alive_max_count(connections.maxRequestsPerConnection);
  AddRoutes(*server_, *state_);
  connections_ = std::make_unique<Connections>(
      clock, connections,
      [server = server_.get()](httplib::Stream& stream, bool last) { return server->Handle(stream, last); });
  const auto bound = connections_->Listen(options.address, options.port);
  if (const auto* why = std::get_if<std::string>(&bound))
    throw WebError("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " + *why +
                   " (taken by another program, or not an address of this machine); pick another with --web ADDR:PORT");
  port_ = std::get<std::uint16_t>(bound);
  observer_ = std::make_unique<QueueingObserver>(state_->queue);
  engine_.SetObserver(observer_.get());
}

WebInbox::~WebInbox() { Stop(); }

std::string WebInbox::Url() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + "/";
}

void WebInbox::Start() {
  connections_->Start();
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
  server_->Closing();
  connections_->Stop();
  if (updateThread_.joinable()) updateThread_.join();
}

// glibc keeps what a thread freed for that thread to use again; after a burst of lists on many
// threads that is many times what the inbox needs. Given back once the burst is over.
void WebInbox::GiveBackMemory() {
  ListSlots& lists = state_->lists;
  if (lists.InFlight() > 0 || lists.Written() < kGiveBackAfter) return;
  lists.ResetWritten();
  malloc_trim(0);
}

// Takes the engine's reports into the store and sends what changed to the open pages; while
// pages are open, also the sessions (their windows change without a report) once a second.
void WebInbox::Update() {
  InboxState& s = *state_;
  auto lastSessions = std::chrono::steady_clock::now() - kSessionsEvery;
  auto lastGiveBack = std::chrono::steady_clock::now();
  std::string sessionsShown;
  std::uint64_t droppedShown = 0;
  std::uint64_t lostShown = 0;
  while (!stopping_) {
    std::vector<EngineEvent> events = s.queue.Take(kTakeEvery);
    if (const auto now = std::chrono::steady_clock::now(); now - lastGiveBack >= kGiveBackEvery) {
      lastGiveBack = now;
      GiveBackMemory();
    }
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
