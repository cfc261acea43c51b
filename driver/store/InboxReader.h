// The thread that reads the inboxes of this process's owners (InboxSource) and hands what it
// reads to the I/O thread. It reads from the start of an owner's inbox when the owner comes
// (what an earlier run left unacknowledged first), then what is new. At most kMaxInFlight
// reports are handed over and not yet done with: beyond that it waits, so that a component
// that cannot keep up leaves its reports in the store rather than in memory. When the store
// fails (three times in a row) it says so once on stderr and tries again every retry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/store/InboxSource.h"

namespace tavro::driver::store {

class InboxReader {
 public:
  static constexpr std::size_t kMaxInFlight = 4096;
  static constexpr std::size_t kBatch = 512;

  // Called on the reader's thread with each batch read.
  using Received = std::function<void(std::vector<InboxEntry>)>;

  InboxReader(std::unique_ptr<InboxSource> source, std::string description, Received received,
              std::chrono::milliseconds retry = std::chrono::milliseconds(1000));
  ~InboxReader();  // interrupts a read under way and joins the thread; what it still reads is dropped
  InboxReader(const InboxReader&) = delete;
  InboxReader& operator=(const InboxReader&) = delete;

  // Thread-safe. An owner's inbox is read from its start each time it is added.
  void Add(const std::string& owner);
  void Remove(const std::string& owner);
  // n of the reports handed over are done with (acknowledged, or left for a later run).
  void Done(std::size_t n);

 private:
  struct Owner {
    std::uint64_t generation = 0;  // of its Add: a cursor read for an earlier one is not its own
    InboxCursor cursor;
  };
  void Run();

  std::unique_ptr<InboxSource> source_;
  const std::string description_;
  Received received_;
  const std::chrono::milliseconds retry_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Owner> owners_;
  std::uint64_t generation_ = 0;
  std::size_t inFlight_ = 0;
  bool stop_ = false;

  std::thread thread_;  // last: it uses everything above
};

}  // namespace tavro::driver::store
