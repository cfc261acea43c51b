// Keeps SIGPIPE off the calling thread, for the store's threads that speak to Redis: hiredis
// writes with write(2), and a write to a connection Redis has reset raises SIGPIPE, which ends a
// program that never set it aside. Blocked here, the write fails with EPIPE instead and the
// store is tried again; the signal stays pending on this thread alone, which never takes it.
#pragma once

#include <pthread.h>
#include <csignal>

namespace tavro::driver::store {

inline void BlockPipeSignalOnThisThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace tavro::driver::store
