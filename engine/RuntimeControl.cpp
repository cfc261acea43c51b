// What the web inbox may do to a running engine: read its sessions, switch faults, inject
// messages. All of it runs on the engine's thread.
#include <algorithm>

#include "engine/Engine.h"
#include "engine/Session.h"

namespace tavro::engine {
namespace {

// "throttle 10/s, fail every 3, stop answering, drop links", or "none".
std::string FaultSummary(const FaultOptions& f) {
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
  if (f.throttle) add("throttle " + std::to_string(*f.throttle) + "/s");
  if (f.queueFullEvery) add("queue full every " + std::to_string(*f.queueFullEvery));
  if (f.failEvery) add("fail every " + std::to_string(*f.failEvery));
  if (f.stopAnsweringAfter)
    add(*f.stopAnsweringAfter ? "stop answering after " + std::to_string(*f.stopAnsweringAfter) + " PDUs"
                              : "stop answering");
  if (f.dropAfter) add(*f.dropAfter ? "drop after " + std::to_string(*f.dropAfter) + " PDUs" : "drop links");
  return out.empty() ? "none" : out;
}

std::vector<std::shared_ptr<Session>> Snapshot(
    const std::unordered_map<std::uint64_t, std::shared_ptr<Session>>& sessions) {
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(sessions.size());
  for (const auto& [id, session] : sessions) all.push_back(session);
  return all;
}

}  // namespace

SessionInfo Session::Info() const {
  SessionInfo info;
  info.id = id_;
  if (account_) info.account = router_.AccountList().At(*account_).systemId;
  switch (bind_) {
    case BindKind::Transmitter:
      info.bind = "transmitter";
      break;
    case BindKind::Receiver:
      info.bind = "receiver";
      break;
    case BindKind::Transceiver:
      info.bind = "transceiver";
      break;
    case BindKind::None:
      break;
  }
  info.peer = link_.Peer();
  info.windowInUse = window_.Outstanding();
  info.backlog = backlog_.size();
  info.silent = muted_;
  return info;
}

void Session::SetSilent(bool silent) {
  if (stopped_ || muted_ == silent) return;
  muted_ = silent;
  if (silent) {
    Event("fault: answering nothing from now on (switched at run time)");
    return;
  }
  Event("answering again (fault switched off at run time)");
  PumpBacklog();
}

std::vector<SessionInfo> Router::Sessions() const {
  std::vector<SessionInfo> out;
  for (const auto& [id, session] : sessions_)
    if (session->Account()) out.push_back(session->Info());
  // The map has no order, but session numbers count up, so sorting by id puts the oldest first.
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.id < b.id; });
  return out;
}

// Over a copy: a session that ends meanwhile leaves the map.
void Router::SetSilent(bool silent) {
  for (const auto& session : Snapshot(sessions_)) session->SetSilent(silent);
}

void Router::DropLinks() {
  // Stop() discards unwritten output. The deliveries still in a session's backlog go to a receiver
  // of the account that is not stopped yet, or into its hold when none is left.
  for (const auto& session : Snapshot(sessions_)) session->Stop("fault: link dropped (switched at run time)");
}

Router::InjectResult Router::Inject(std::size_t account, std::vector<Delivery> deliveries, std::uint64_t& session) {
  for (Session* receiver : state_[account].receivers) {
    if (!receiver->CanReceive()) continue;
    // All or nothing: the whole batch must fit the limits before its first delivery is queued. The
    // first session able to receive decides, and no other is tried when it is full.
    std::size_t bytes = 0;
    for (const auto& delivery : deliveries) bytes += delivery.pdu.size();
    if (receiver->Backlog() + deliveries.size() > options_.maxHeld || !HasRoom(account, bytes) ||
        receiver->HeldBytes() + bytes > options_.maxSessionBytes)
      return InjectResult::BacklogFull;
    // Charged before Enqueue(), which may send at once and release the same octets.
    Charge(account, bytes);
    for (auto& delivery : deliveries) receiver->Enqueue(std::move(delivery));
    session = receiver->Id();
    return InjectResult::Sent;
  }
  return InjectResult::NotBound;
}

void Engine::SetFaults(const FaultOptions& faults) {
  // Read before the options are overwritten. An unset optional does not equal 0u, so this is true
  // for a count of 0 alone; higher counts are left to ProcessPdus() in each session.
  const bool wasSilent = options_.faults.stopAnsweringAfter == 0u;
  options_.faults = faults;
  const bool silent = faults.stopAnsweringAfter == 0u;
  if (silent != wasSilent) router_.SetSilent(silent);
  if (faults.dropAfter == 0u) router_.DropLinks();
  log_.Event("faults switched: " + FaultSummary(faults));
}

}  // namespace tavro::engine
