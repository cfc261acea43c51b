#include "driver/IoThread.h"

#include <pthread.h>

namespace tavro::driver {

IoThread::IoThread(Clock& clock) : clock_(clock), work_(asio::make_work_guard(io_)) {}

IoThread::~IoThread() { Stop(); }

void IoThread::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopped_) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavroclient-io");  // for ps, top and debuggers
    const UseClock use(clock_);
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler must not take the I/O thread down with it; keep serving the others.
      }
    }
  });
}

void IoThread::Stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    work_.reset();
    io_.stop();
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // exit() called from a notification: the thread ends with the process
  } else {
    thread.join();
  }
}

}  // namespace tavro::driver
