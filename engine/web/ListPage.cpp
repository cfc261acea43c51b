#include "engine/web/ListPage.h"

#include <algorithm>

#include "engine/web/InboxState.h"
#include "engine/web/MessageJson.h"

namespace tavro::engine::web {
namespace {

// A batch: what is taken under the store's lock at once, and about what an answer holds.
constexpr std::size_t kBatchMessages = 50;
constexpr std::size_t kBatchBytes = 64 * 1024;

}  // namespace

std::shared_ptr<void> ListSlots::Take() {
  std::size_t now = inFlight_;
  do {
    if (now >= max_) return nullptr;
  } while (!inFlight_.compare_exchange_weak(now, now + 1));
  return std::shared_ptr<void>(this, [](void* slots) { --static_cast<ListSlots*>(slots)->inFlight_; });
}

ListPage::ListPage(InboxState& state, const Filter& filter, std::shared_ptr<void> slot)
    : state_(state), filter_(filter), left_(filter.limit), slot_(std::move(slot)) {}

std::string ListPage::Next() {
  std::string out;
  if (done_) return out;
  if (!begun_) {
    out = "{\"messages\":[";
    begun_ = true;
  }
  std::lock_guard lock(state_.storeMutex);
  Filter batch = filter_;
  batch.limit = std::min(left_, kBatchMessages);
  const auto found = state_.store.Select(batch);
  std::size_t written = 0;
  for (const Message* m : found) {
    if (any_) out += ',';
    out += Dump(ToJson(*m));
    any_ = true;
    ++written;
    filter_.before = m->id;
    if (out.size() >= kBatchBytes) break;
  }
  left_ -= written;
  // The store had no more: the page ends short, and is the last.
  const bool exhausted = written == found.size() && found.size() < batch.limit;
  if (left_ > 0 && !exhausted) {
    state_.lists.Wrote(out.size());
    return out;
  }
  bool more = false;
  if (!exhausted && any_) {
    Filter probe = filter_;
    probe.limit = 1;
    more = !state_.store.Select(probe).empty();
  }
  out += "],\"next\":" + (more ? std::to_string(filter_.before) : std::string("null")) +
         ",\"stored\":" + std::to_string(state_.store.Size()) +
         ",\"maxMessages\":" + std::to_string(state_.store.MaxMessages()) +
         ",\"droppedOldest\":" + std::to_string(state_.store.DroppedOldest()) +
         ",\"lostEvents\":" + std::to_string(state_.queue.Lost()) + "}";
  done_ = true;
  slot_.reset();
  state_.lists.Wrote(out.size());
  return out;
}

}  // namespace tavro::engine::web
