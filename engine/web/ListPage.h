// GET /api/messages, a page of the list written as it is taken from the store: a batch of
// messages at a time under the store's lock, so that an answer in flight holds one batch and
// never the whole page. The page ends with "next", the "before" of the page after it (null on
// the last), and the store's counts. ListSlots bounds how many pages are written at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/web/MessageStore.h"

namespace tavro::engine::web {

struct InboxState;

class ListSlots {
 public:
  explicit ListSlots(std::size_t max) : max_(max) {}

  // A place for one page, given back when the last copy of the token goes; nullptr when all
  // are taken.
  std::shared_ptr<void> Take();
  std::size_t InFlight() const { return inFlight_; }
  std::size_t Max() const { return max_; }
  // Bytes of pages written since the last Reset: the inbox gives memory back to the system after
  // a burst of them.
  void Wrote(std::size_t bytes) { written_ += bytes; }
  std::uint64_t Written() const { return written_; }
  void ResetWritten() { written_ = 0; }

 private:
  const std::size_t max_;
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::uint64_t> written_{0};
};

class ListPage {
 public:
  // filter.limit: the page's length; filter.before: where it starts (below that id).
  ListPage(InboxState& state, const Filter& filter, std::shared_ptr<void> slot);

  // The next piece of the answer's JSON; after the last one, Done().
  std::string Next();
  bool Done() const { return done_; }

 private:
  InboxState& state_;
  Filter filter_;  // its before moves on with each batch
  std::size_t left_;
  std::shared_ptr<void> slot_;
  bool begun_ = false;
  bool any_ = false;
  bool done_ = false;
};

}  // namespace tavro::engine::web
