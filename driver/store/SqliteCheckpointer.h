// The SQLite store's checkpoints, on a connection and a thread of their own, so that a commit
// never waits for one: copying the WAL into the file and syncing both take milliseconds, which
// every "sendSuccess" behind the commit would wait too. SQLite's own checkpoint after a commit
// is turned off on the store's connection; this one runs when the WAL has grown past half its
// limit, in two passes: the first while the store goes on writing, and a short second
// one, during which the store writes nothing, for what the first could not copy. Only a WAL
// copied whole lets the next commit start it again from its beginning, which is what keeps it
// under its limit; without the second pass the writes never leave it a moment to catch up.
// On a disk with little room the limit is half of what is free (the WAL's own room counted),
// so that the WAL never takes the room a checkpoint needs to move it into the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tavro::driver::store {

class SqliteCheckpointer {
 public:
  // limit: the WAL's size not to pass (bytes); synchronous: the store's PRAGMA synchronous.
  SqliteCheckpointer(std::string path, std::uint64_t limit, const char* synchronous);
  ~SqliteCheckpointer();
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

  // Opens its connection and starts its thread; false with error when the connection fails.
  bool Start(std::uint32_t pageSize, std::string& error);

  // The store's side, on the store's thread. Every write transaction of the store's connection
  // holds the gate; before taking it, WaitForRoom waits for a checkpoint under way when the
  // WAL is at three quarters of its limit (the writes have outrun the checkpoints: they wait for once rather
  // than letting the WAL grow). Committed is told how many frames the WAL holds after a commit
  // (from SQLite's WAL hook, gate held).
  std::unique_lock<std::mutex> Gate() { return std::unique_lock(gate_); }
  void WaitForRoom();
  void Committed(int frames);

  // Measures the room on the disk again (after a write found it full, say).
  void Measure();

  // Checkpoints completed so far, for tests.
  std::uint64_t Completed() const;

 private:
  void Run();
  bool Checkpoint();  // whether it copied the WAL whole

  const std::string path_;
  const std::uint64_t limit_;  // as configured; current_ is what the disk's room allows
  const char* const synchronous_;
  std::uint64_t frameBytes_ = 4096 + 24;

  sqlite3* db_ = nullptr;  // the thread's own
  int dbFd_ = -1;          // the database file and the WAL, to sync what the first passes
  int walFd_ = -1;         // copied and what was written meanwhile outside the gate

  std::mutex gate_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool requested_ = false;
  bool stop_ = false;
  bool pinned_ = false;         // the last checkpoint could not copy the WAL whole
  std::uint64_t pinnedAt_ = 0;  // the WAL's size then
  std::uint64_t completed_ = 0;
  std::uint64_t walBytes_ = 0;  // after the last commit
  std::uint64_t current_ = 0;

  std::thread thread_;
};

}  // namespace tavro::driver::store
