#include "driver/store/SqliteCheckpointer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace tavro::driver::store {
namespace {

constexpr std::uint64_t kWalHeader = 32;
constexpr std::uint64_t kFrameHeader = 24;
// The first pass goes again while it leaves more than this many frames for the second.
constexpr int kFramesLeftForTheGate = 256;
constexpr int kMostPasses = 4;
// The least limit a small disk leaves: below it, checkpoints would come after every commit.
constexpr std::uint64_t kLeastLimit = 256 * 1024;

}  // namespace

SqliteCheckpointer::SqliteCheckpointer(std::string path, std::uint64_t limit, const char* synchronous)
    : path_(std::move(path)), limit_(limit), synchronous_(synchronous), current_(limit) {}

SqliteCheckpointer::~SqliteCheckpointer() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    done_.notify_all();
    thread_.join();
  }
  sqlite3_close(db_);
  if (dbFd_ >= 0) ::close(dbFd_);
  if (walFd_ >= 0) ::close(walFd_);
}

bool SqliteCheckpointer::Start(std::uint32_t pageSize, std::string& error) {
  frameBytes_ = pageSize + kFrameHeader;
  const std::string pragmas = std::string("PRAGMA synchronous=") + synchronous_ + ";PRAGMA wal_autocheckpoint=0";
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    error =
        "cannot open " + path_ + " for its checkpoints: " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  dbFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  walFd_ = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  Measure();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavroclient-ck");
    Run();
  });
  return true;
}

void SqliteCheckpointer::Measure() {
  struct statvfs disk {};
  struct stat wal {};
  std::uint64_t room = limit_ * 2;
  if (::statvfs(path_.c_str(), &disk) == 0) room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (::stat((path_ + "-wal").c_str(), &wal) == 0) room += static_cast<std::uint64_t>(wal.st_size);
  std::lock_guard lock(mutex_);
  current_ = std::min(limit_, std::max(kLeastLimit, room / 2));
}

void SqliteCheckpointer::WaitForRoom() {
  std::unique_lock lock(mutex_);
  if (walBytes_ < current_ / 4 * 3 || pinned_) return;
  const std::uint64_t next = completed_ + 1;  // the one under way, or the one asked for now
  if (!requested_) {
    requested_ = true;
    wake_.notify_one();
  }
  done_.wait(lock, [&] { return stop_ || completed_ >= next; });
}

void SqliteCheckpointer::Committed(int frames) {
  const std::uint64_t bytes = frames > 0 ? kWalHeader + static_cast<std::uint64_t>(frames) * frameBytes_ : 0;
  std::lock_guard lock(mutex_);
  walBytes_ = bytes;
  if (bytes < pinnedAt_) {  // whoever held it let it go, and the WAL started again
    pinned_ = false;
    pinnedAt_ = 0;
  }
  if (bytes >= current_ / 2 + pinnedAt_ && !requested_) {
    requested_ = true;
    wake_.notify_one();
  }
}

std::uint64_t SqliteCheckpointer::Completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void SqliteCheckpointer::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || requested_; });
      if (stop_) return;
    }
    const bool whole = Checkpoint();
    Measure();
    {
      std::lock_guard lock(mutex_);
      requested_ = false;
      ++completed_;
      // Copied whole, the WAL starts again at the next commit. When it was not (another
      // process reads an older state of the file, or writes to it as well), waiting would not
      // make room: the store writes on and the WAL grows until that process lets it go.
      // The next one then waits until the WAL has grown as much again.
      pinned_ = !whole;
      pinnedAt_ = whole ? 0 : walBytes_;
      if (whole) walBytes_ = 0;
    }
    done_.notify_all();
  }
}

bool SqliteCheckpointer::Checkpoint() {
  // PASSIVE never waits for a lock: another process's checkpoint or reader only makes it copy
  // less. The first passes copy most of the WAL while the store writes on, each up to where
  // the WAL ended as it began.
  int frames = 0, copied = 0;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) != SQLITE_OK) break;
    // SQLite syncs the WAL before each pass and the file only after one that copied the WAL
    // whole: what this pass copied, and what the store wrote meanwhile, go to the disk now, so
    // that the pass under the gate has little left to sync.
    if (dbFd_ >= 0) ::fdatasync(dbFd_);
    if (walFd_ >= 0) ::fdatasync(walFd_);
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mutex_);
      now = walBytes_;
    }
    const std::uint64_t done = kWalHeader + static_cast<std::uint64_t>(std::max(copied, 0)) * frameBytes_;
    if (now <= done + kFramesLeftForTheGate * frameBytes_) break;
  }
  // The last pass, while the store writes nothing: what the others left, then the file's sync.
  std::lock_guard gate(gate_);
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  return rc == SQLITE_OK && frames >= 0 && frames == copied;
}

}  // namespace tavro::driver::store
