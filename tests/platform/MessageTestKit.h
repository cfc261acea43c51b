// What the message window tests share: counted lParam blocks, a recording window procedure and
// a look at the queue's descriptor.
#pragma once

#include <poll.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Messages.h"

namespace tavro::test {

// A heap block carried in lParam. A procedure that receives one frees it with TakeBlock; an
// undelivered one is freed by FreeBlock, which counts it. ASan reports any block freed twice or
// never.
struct Block {
  int value;
};
inline std::atomic<int> freedBlocks{0};

inline LPARAM NewBlock(int value) { return reinterpret_cast<LPARAM>(new Block{value}); }
inline void FreeBlock(LPARAM lParam) {
  delete reinterpret_cast<Block*>(lParam);
  freedBlocks.fetch_add(1);
}
inline int TakeBlock(LPARAM lParam) {
  std::unique_ptr<Block> block(reinterpret_cast<Block*>(lParam));
  return block ? block->value : -1;
}

inline bool PostBlock(HWND window, UINT msg, WPARAM wParam, int value) {
  return PostMessage(window, msg, wParam, NewBlock(value), FreeBlock);
}

inline bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

struct Delivery {
  int window;  // the tag the test gave the window
  UINT msg;
  WPARAM wParam;
  int block;
  bool operator==(const Delivery&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Delivery& d) {
    return os << "{window " << d.window << ", msg " << d.msg << ", wParam " << d.wParam << ", block " << d.block << "}";
  }
};

// A procedure that logs every message and frees its block.
inline TWndMethod Recorder(std::vector<Delivery>& log, int tag) {
  return [&log, tag](TMessage& m) { log.push_back({tag, m.Msg, m.WParam, TakeBlock(m.LParam)}); };
}

// A window for the length of a scope.
class ScopedWindow {
 public:
  explicit ScopedWindow(TWndMethod method) : handle_(AllocateHWnd(std::move(method))) {}
  ~ScopedWindow() { DeallocateHWnd(handle_); }
  ScopedWindow(const ScopedWindow&) = delete;
  ScopedWindow& operator=(const ScopedWindow&) = delete;
  HWND get() const { return handle_; }

 private:
  HWND handle_;
};

}  // namespace tavro::test
