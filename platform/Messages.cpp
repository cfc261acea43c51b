#include "platform/Messages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavro {
namespace {

struct ThreadQueue;

struct Window {
  HWND handle;
  TWndMethod method;
  std::shared_ptr<ThreadQueue> queue;
  std::thread::id owner;
  // Cleared when the window is destroyed; a message already taken out of the queue checks it
  // before it is delivered.
  std::atomic<bool> alive{true};
};

struct Posted {
  std::shared_ptr<Window> window;  // keeps the procedure alive until the message is handled
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  TLParamDeleter deleter;
};

// One per thread. Posters touch only the fields under `mutex`; the rest belongs to the thread.
struct ThreadQueue {
  std::mutex mutex;
  std::vector<Posted> pending;  // guarded
  bool signalled = false;       // guarded: the eventfd is readable
  bool closed = false;          // guarded: the thread has ended

  int fd = -1;

  // The owner thread's batch: swapped out of `pending` in one step and dispatched without the
  // lock. A procedure that calls ProcessMessages re-entrantly carries on with the same batch,
  // so the order posted holds. The eventfd stays readable while any of it is left.
  std::vector<Posted> batch;
  std::size_t next = 0;

  bool quitRequested = false;
  int quitCode = 0;
};

struct Registry {
  // A plain mutex, not a reader-writer lock: posters hold it only briefly, and a reader-preferring
  // lock would let a stream of posts starve AllocateHWnd and DeallocateHWnd.
  std::mutex mutex;  // lock order: this one, then a queue's mutex
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
};

// Never destroyed: threads (the main thread's thread_locals included) may end after statics.
Registry& Windows() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<HWND> nextHandle{1};

void Signal(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Unsignal(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// Frees what undelivered messages carried. Call without holding a lock: deleters are the host's.
void Discard(std::vector<Posted>& items) {
  for (Posted& item : items) {
    if (item.deleter) item.deleter(item.lParam);
  }
  items.clear();
}

// Moves the messages for `window` from items[from..] to `out`, keeping the order of the rest.
void ExtractFor(std::vector<Posted>& items, std::size_t from, const Window* window, std::vector<Posted>& out) {
  auto keep = items.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = keep; it != items.end(); ++it) {
    if (it->window.get() == window) {
      out.push_back(std::move(*it));
    } else {
      if (it != keep) *keep = std::move(*it);
      ++keep;
    }
  }
  items.erase(keep, items.end());
}

void ShutDown(ThreadQueue& q);

// The calling thread's queue, created on first use and shut down when the thread ends.
class ThreadQueueHolder {
 public:
  ThreadQueueHolder() = default;
  ThreadQueueHolder(const ThreadQueueHolder&) = delete;
  ThreadQueueHolder& operator=(const ThreadQueueHolder&) = delete;
  ~ThreadQueueHolder() {
    if (queue_) ShutDown(*queue_);
  }

  const std::shared_ptr<ThreadQueue>& Get() {
    if (!queue_) {
      auto q = std::make_shared<ThreadQueue>();
      q->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (q->fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create the thread's message queue (eventfd); free file descriptors and retry");
      }
      queue_ = std::move(q);
    }
    return queue_;
  }

 private:
  std::shared_ptr<ThreadQueue> queue_;
};

thread_local ThreadQueueHolder threadQueue;

ThreadQueue& MyQueue() { return *threadQueue.Get(); }

void ShutDown(ThreadQueue& q) {
  std::vector<std::shared_ptr<Window>> owned;
  std::vector<Posted> discarded;
  {
    Registry& registry = Windows();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.windows.begin(); it != registry.windows.end();) {
      if (it->second->queue.get() == &q) {
        it->second->alive.store(false);
        owned.push_back(std::move(it->second));
        it = registry.windows.erase(it);
      } else {
        ++it;
      }
    }
    std::lock_guard queueLock(q.mutex);
    q.closed = true;
    discarded.swap(q.pending);
    q.signalled = false;
  }
  for (std::size_t i = q.next; i < q.batch.size(); ++i) discarded.push_back(std::move(q.batch[i]));
  q.batch.clear();
  q.next = 0;
  Discard(discarded);
  owned.clear();
  ::close(q.fd);
  q.fd = -1;
}

// The next message of the calling thread's queue, in the order posted; keeps the eventfd
// readable exactly while another one is left.
bool TakeNext(ThreadQueue& q, Posted& item) {
  if (q.next == q.batch.size()) {
    q.batch.clear();
    q.next = 0;
    std::lock_guard lock(q.mutex);
    if (q.pending.empty()) {
      if (q.signalled) {  // a destroyed window's messages were taken away from another thread
        Unsignal(q.fd);
        q.signalled = false;
      }
      return false;
    }
    q.batch.swap(q.pending);
  }
  item = std::move(q.batch[q.next++]);
  if (q.next == q.batch.size()) {
    std::lock_guard lock(q.mutex);
    if (q.pending.empty() && q.signalled) {
      Unsignal(q.fd);
      q.signalled = false;
    }
  }
  return true;
}

LRESULT Deliver(Window& window, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  if (window.method) {
    window.method(message);
  } else {
    message.Result = DefWindowProc(window.handle, msg, wParam, lParam);
  }
  return message.Result;
}

// Delivers the next message for a live window; messages of windows destroyed meanwhile are
// freed on the way. False when nothing was delivered.
bool DispatchNext(ThreadQueue& q) {
  Posted item{};
  while (TakeNext(q, item)) {
    std::shared_ptr<Window> window = std::move(item.window);
    if (!window->alive.load()) {
      if (item.deleter) item.deleter(item.lParam);
      continue;
    }
    Deliver(*window, item.msg, item.wParam, item.lParam);
    return true;
  }
  return false;
}

std::shared_ptr<Window> Find(HWND handle) {
  Registry& registry = Windows();
  std::lock_guard lock(registry.mutex);
  auto it = registry.windows.find(handle);
  return it == registry.windows.end() ? nullptr : it->second;
}

// Waits for the fd to become readable; timeoutMs < 0 waits without limit.
bool WaitReadable(int fd, long long timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    long long left = -1;
    if (timeoutMs >= 0) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      left = std::max(0LL, timeoutMs - elapsed);
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (r == 0 && left <= INT_MAX) return false;  // longer timeouts wait in slices of INT_MAX ms
  }
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  auto window = std::make_shared<Window>();
  window->handle = nextHandle.fetch_add(1);
  window->method = std::move(method);
  window->queue = threadQueue.Get();
  window->owner = std::this_thread::get_id();
  Registry& registry = Windows();
  std::lock_guard lock(registry.mutex);
  registry.windows.emplace(window->handle, window);
  return window->handle;
}

void DeallocateHWnd(HWND handle) {
  std::shared_ptr<Window> window;
  std::vector<Posted> discarded;
  {
    Registry& registry = Windows();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(handle);
    if (it == registry.windows.end()) return;
    window = std::move(it->second);
    registry.windows.erase(it);
    window->alive.store(false);

    ThreadQueue& q = *window->queue;
    const bool onOwner = window->owner == std::this_thread::get_id();
    std::lock_guard queueLock(q.mutex);
    ExtractFor(q.pending, 0, window.get(), discarded);
    if (onOwner) {
      ExtractFor(q.batch, q.next, window.get(), discarded);
      if (q.signalled && q.pending.empty() && q.next == q.batch.size()) {
        Unsignal(q.fd);
        q.signalled = false;
      }
    }
    // Another thread cannot see the owner's batch: what is left of it is freed when the owner
    // reaches it, and the fd settles on the owner's next ProcessMessages.
  }
  Discard(discarded);
}

bool PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam, TLParamDeleter deleter) {
  bool queued = false;
  {
    Registry& registry = Windows();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(handle);
    if (it != registry.windows.end()) {
      ThreadQueue& q = *it->second->queue;
      std::lock_guard queueLock(q.mutex);
      if (!q.closed) {
        try {
          q.pending.push_back(Posted{it->second, msg, wParam, lParam, deleter});
          queued = true;
        } catch (const std::bad_alloc&) {
          // fails like a post to a dead window: the caller learns it, and lParam is freed
        }
        if (queued && !q.signalled) {
          Signal(q.fd);
          q.signalled = true;
        }
      }
    }
  }
  if (!queued && deleter) deleter(lParam);
  return queued;
}

LRESULT SendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Window> window = Find(handle);
  if (!window || window->owner != std::this_thread::get_id()) return 0;
  return Deliver(*window, msg, wParam, lParam);
}

void BroadcastMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<std::shared_ptr<Window>> mine;
  {
    Registry& registry = Windows();
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.windows) {
      if (entry.second->owner == std::this_thread::get_id()) mine.push_back(entry.second);
    }
  }
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a->handle < b->handle; });
  for (const auto& window : mine) {
    if (window->alive.load()) Deliver(*window, msg, wParam, lParam);  // a procedure may destroy a later one
  }
}

LRESULT DefWindowProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_QUERYENDSESSION ? 1 : 0; }

int ProcessMessages() {
  ThreadQueue& q = MyQueue();
  int count = 0;
  while (DispatchNext(q)) ++count;
  return count;
}

int MessageQueueFd() { return MyQueue().fd; }

bool WaitForMessage(std::chrono::milliseconds timeout) {
  return WaitReadable(MyQueue().fd, std::max<long long>(0, timeout.count()));
}

bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // done() may also turn true through another thread's work: look at it every few ms while idle.
  constexpr std::chrono::milliseconds kSlice{10};
  auto isDone = [&] { return done && done(); };
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  ThreadQueue& q = MyQueue();
  if (isDone()) return true;
  for (;;) {
    while (DispatchNext(q)) {
      if (isDone()) return true;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed >= timeout) return isDone();
    WaitReadable(q.fd, std::min(kSlice, timeout - elapsed).count());
    if (isDone()) return true;
  }
}

int RunMessageLoop() {
  ThreadQueue& q = MyQueue();
  for (;;) {
    if (q.quitRequested) {
      q.quitRequested = false;
      return q.quitCode;
    }
    if (!DispatchNext(q)) WaitReadable(q.fd, -1);
  }
}

void PostQuitMessage(int exitCode) {
  ThreadQueue& q = MyQueue();
  q.quitRequested = true;
  q.quitCode = exitCode;
}

}  // namespace tavro
