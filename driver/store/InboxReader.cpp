#include "driver/store/InboxReader.h"

#include <pthread.h>
#include <cstdio>

#include "driver/store/NoPipeSignal.h"

namespace tavro::driver::store {
namespace {

// How long one read waits for something new: owners added meanwhile wait at most this long.
constexpr std::chrono::milliseconds kWait{250};

}  // namespace

InboxReader::InboxReader(std::unique_ptr<InboxSource> source, std::string description, Received received,
                         std::chrono::milliseconds retry)
    : source_(std::move(source)), description_(std::move(description)), received_(std::move(received)), retry_(retry) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavroclient-ib");
    BlockPipeSignalOnThisThread();
    Run();
  });
}

InboxReader::~InboxReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  source_->Interrupt();
  wake_.notify_all();
  thread_.join();
}

void InboxReader::Add(const std::string& owner) {
  {
    std::lock_guard lock(mutex_);
    Owner& o = owners_[owner];
    o.generation = ++generation_;
    o.cursor = InboxCursor{owner, {}};
  }
  wake_.notify_all();
}

void InboxReader::Remove(const std::string& owner) {
  std::lock_guard lock(mutex_);
  owners_.erase(owner);
}

void InboxReader::Done(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    inFlight_ -= std::min(n, inFlight_);
  }
  wake_.notify_all();
}

void InboxReader::Run() {
  bool open = false;
  bool told = false;       // that the inboxes cannot be read, in this outage
  std::size_t failed = 0;  // reads that failed in a row
  std::vector<InboxCursor> cursors;
  std::vector<std::uint64_t> generations;
  std::vector<InboxEntry> read;
  for (;;) {
    std::size_t room = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || (!owners_.empty() && inFlight_ < kMaxInFlight); });
      if (stop_) return;
      room = std::min(kBatch, kMaxInFlight - inFlight_);
      cursors.clear();
      generations.clear();
      for (const auto& [name, owner] : owners_) {
        cursors.push_back(owner.cursor);
        generations.push_back(owner.generation);
      }
    }
    bool ok = open || source_->Open();
    open = ok;
    if (ok) ok = source_->Read(cursors, room, kWait, read);
    if (!ok) {
      open = false;
      // Not at the first: the store's file or tables may be in the making just then, and a
      // store that is down is told to the host anyway.
      if (!told && ++failed >= 3) {
        told = true;
        std::fprintf(stderr,
                     "tavroclient: the delivery reports that wait in %s for this program's components cannot be read "
                     "(%s); they stay there, and the driver tries again every %lld ms.\n",
                     description_.c_str(), source_->Error().c_str(), static_cast<long long>(retry_.count()));
      }
      std::unique_lock lock(mutex_);
      // Read from the start again once the store is back: a read whose answer was lost with the
      // connection left its entries delivered to the owner's group (Redis) but never here. The
      // reports already handed over are known to the caller, which skips them.
      for (auto& [name, owner] : owners_) owner.cursor = InboxCursor{name, {}};
      wake_.wait_for(lock, retry_, [this] { return stop_; });
      continue;
    }
    told = false;
    failed = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // Cursors moved on, unless their owner left or came again meanwhile.
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        auto it = owners_.find(cursors[i].owner);
        if (it != owners_.end() && it->second.generation == generations[i]) it->second.cursor = cursors[i];
      }
      inFlight_ += read.size();
    }
    if (!read.empty()) {
      received_(std::move(read));
      read = {};
    }
  }
}

}  // namespace tavro::driver::store
