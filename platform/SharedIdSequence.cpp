#include "platform/SharedIdSequence.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavro {
namespace {

constexpr std::uint64_t kMinBlock = 8;
constexpr std::uint64_t kMaxBlock = 65536;
// A block used up faster than this makes the next one twice as large; one that lasted longer
// than kSlowMs starts the sizes over.
constexpr std::int64_t kFastMs = 1000;
constexpr std::int64_t kSlowMs = 60000;

// The state file: one line of fixed width, so that a rewrite is one write of the same size
// at offset 0, with a checksum that tells a torn or foreign file.
//   tavro-ids v1 bound=0009999999 key=0123456789abcdef next=00000000000000000000 sum=89abcdef
constexpr const char* kRecordFormat = "tavro-ids v1 bound=%010" PRIu32 " key=%016" PRIx64 " next=%020" PRIu64;
constexpr std::size_t kBodySize = 19 + 10 + 5 + 16 + 6 + 20;  // the line up to " sum="
constexpr std::size_t kRecordSize = kBodySize + 5 + 8 + 1;    // " sum=", 8 hex digits, '\n'

struct Record {
  std::uint32_t bound = 0;
  std::uint64_t key = 0;
  std::uint64_t next = 0;
};

std::uint32_t Checksum(const char* text, std::size_t size) {  // FNV-1a
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

std::string Format(const Record& r) {
  char body[kBodySize + 1];
  std::snprintf(body, sizeof body, kRecordFormat, r.bound, r.key, r.next);
  char line[kRecordSize + 1];
  std::snprintf(line, sizeof line, "%s sum=%08" PRIx32 "\n", body, Checksum(body, kBodySize));
  return std::string(line, kRecordSize);
}

// A record is read back only when formatting what was read gives the same bytes: nothing
// torn, padded or edited passes.
bool Parse(const char* text, std::size_t size, Record& out) {
  if (size != kRecordSize) return false;
  const std::string line(text, size);
  // The fields stand at fixed places (the format pads them); each must be whole digits that fit.
  auto field = [&](std::size_t at, std::size_t width, auto& value, int base) {
    const char* const end = line.data() + at + width;
    const auto [ptr, ec] = std::from_chars(line.data() + at, end, value, base);
    return ec == std::errc() && ptr == end;
  };
  Record r;
  if (!field(19, 10, r.bound, 10) || !field(34, 16, r.key, 16) || !field(56, 20, r.next, 10)) return false;
  if (Format(r) != line) return false;
  out = r;
  return true;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Reason(const std::string& doing) { return doing + ": " + std::strerror(errno); }

// The missing folders of path, each made with mode 0700.
bool MakeParents(const std::string& path, std::string& why) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int error = errno;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    errno = error;
    why = Reason("cannot make the folder " + dir);
    return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Every sequence of the process, so that a fork leaves none of them locked or holding a block
// in the child (which would then hand out its parent's numbers).
struct SharedIdSequenceFork {
  static std::mutex& Mutex() {
    static auto* mutex = new std::mutex;  // never destroyed: a fork may come during exit
    return *mutex;
  }
  static std::vector<SharedIdSequence*>& Live() {
    static auto* live = new std::vector<SharedIdSequence*>;
    return *live;
  }
  static void Prepare() {
    Mutex().lock();
    for (SharedIdSequence* s : Live()) s->mutex_.lock();
  }
  static void Parent() {
    for (SharedIdSequence* s : Live()) s->mutex_.unlock();
    Mutex().unlock();
  }
  static void Child() {
    for (SharedIdSequence* s : Live()) {
      s->AfterFork();
      s->mutex_.unlock();
    }
    Mutex().unlock();
  }
  static void Add(SharedIdSequence* s) {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(&Prepare, &Parent, &Child); });
    std::lock_guard lock(Mutex());
    Live().push_back(s);
  }
  static void Remove(SharedIdSequence* s) {
    std::lock_guard lock(Mutex());
    std::vector<SharedIdSequence*>& live = Live();
    live.erase(std::remove(live.begin(), live.end(), s), live.end());
  }
};

SharedIdSequence::SharedIdSequence(std::string path, std::uint32_t bound, std::string what)
    : path_(std::move(path)), what_(std::move(what)), walk_(0, bound), blockSize_(kMinBlock) {
  SharedIdSequenceFork::Add(this);
}

SharedIdSequence::~SharedIdSequence() {
  SharedIdSequenceFork::Remove(this);
  if (fd_ >= 0) ::close(fd_);
}

std::uint32_t SharedIdSequence::Next() {
  std::lock_guard lock(mutex_);
  if (next_ == end_) TakeBlock();  // falls back on failure: end_ is then never reached
  return walk_.At(next_++);
}

bool SharedIdSequence::Shared() const {
  std::lock_guard lock(mutex_);
  return shared_;
}

bool SharedIdSequence::OpenFile(std::string& why) {
  if (path_.empty()) {
    why = "no folder for it is known: neither XDG_STATE_HOME nor HOME is set";
    return false;
  }
  if (!MakeParents(path_, why)) return false;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = Reason("cannot open " + path_);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = path_ + " is not a file";
    return false;
  }
  if (st.st_size == 0) {
    // A new file: its folder's entry is synced too, so that a power cut cannot take the file,
    // and with it the walk, away again.
    const int folder = ::open(path_.substr(0, path_.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  fd_ = fd;
  return true;
}

bool SharedIdSequence::TakeBlock() {
  std::string why;
  if (fd_ < 0 && !OpenFile(why)) {
    FallBack(why);
    return false;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      FallBack(Reason("cannot lock " + path_));
      return false;
    }
  }
  char text[kRecordSize + 1];
  ssize_t size = 0;
  do {
    size = ::pread(fd_, text, sizeof text, 0);
  } while (size < 0 && errno == EINTR);
  Record record;
  if (size < 0) {
    why = Reason("cannot read " + path_);
  } else if (!Parse(text, static_cast<std::size_t>(size), record) || record.bound != walk_.Bound()) {
    if (size != 0) {
      std::fprintf(stderr,
                   "tavrosms: %s is not a state file of %s this program can read; a new walk of %s starts there, "
                   "and %s of earlier runs may come again\n",
                   path_.c_str(), what_.c_str(), what_.c_str(), what_.c_str());
    }
    record = Record{walk_.Bound(), RandomKey(), 0};
  }

  const std::int64_t now = NowMs();
  if (blockTakenMs_ != 0 && now - blockTakenMs_ < kFastMs) {
    blockSize_ = std::min(blockSize_ * 2, kMaxBlock);
  } else if (blockTakenMs_ == 0 || now - blockTakenMs_ > kSlowMs) {
    blockSize_ = kMinBlock;
  }
  const std::uint64_t first = record.next;
  record.next = first + blockSize_;
  // Synced before a number of the block is handed out, so that not even a power cut lets
  // the file fall back to positions that were drawn.
  if (why.empty()) {
    if (!WriteAll(fd_, Format(record)) ||
        (size > static_cast<ssize_t>(kRecordSize) && ::ftruncate(fd_, kRecordSize) != 0)) {
      why = Reason("cannot write " + path_);
    } else if (::fdatasync(fd_) != 0) {
      why = Reason("cannot sync " + path_);
    }
  }
  ::flock(fd_, LOCK_UN);
  if (!why.empty()) {
    FallBack(why);
    return false;
  }
  if (record.key != walk_.Key()) walk_ = IdPermutation(record.key, walk_.Bound());
  next_ = first;
  end_ = record.next;
  blockTakenMs_ = now;
  return true;
}

void SharedIdSequence::FallBack(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  shared_ = false;
  walk_ = IdPermutation(RandomKey(), walk_.Bound());
  next_ = 0;
  end_ = UINT64_MAX;
  std::fprintf(stderr,
               "tavrosms: the state file of %s cannot be used (%s), so they are drawn for this process alone and "
               "may repeat %s of other processes or earlier runs, whose delivery reports could then be raised for "
               "a new message; let the program write that file, or set XDG_STATE_HOME to a folder it may write\n",
               what_.c_str(), why.c_str(), what_.c_str());
}

void SharedIdSequence::AfterFork() {
  // The descriptor is shared with the parent, and so would be its lock: the child opens the
  // file anew.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  blockTakenMs_ = 0;
  if (shared_) {
    next_ = end_ = 0;
  } else {
    walk_ = IdPermutation(RandomKey(), walk_.Bound());
    next_ = 0;
  }
}

std::string SharedIdSequence::StateFile(std::string_view name) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/tavroclient/" + std::string(name);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/tavroclient/" + std::string(name);
  return {};
}

}  // namespace tavro
