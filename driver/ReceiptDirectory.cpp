/*
 * Keeps one shared directory per I/O loop, through which the books of receipts on that loop find
 * each other, their owner names and their stores. The global map and the store map hold weak
 * pointers only, so a directory or a store lives just as long as somebody uses it, and the next
 * request makes a new one. A book enters under its link and takes an owner name. What a store then
 * reads from an inbox is routed by that name, and news of expired reports by the link. Store
 * threads reach the loop only through the gated Post function built in For.
 */
#include "driver/ReceiptDirectory.h"

#include <cstdio>
#include <random>

#include "driver/store/BuiltStores.h"
#include "driver/store/StoreLocation.h"
#if TAVRO_WITH_REDIS
#include "driver/store/RedisReceiptStore.h"
#endif
#if TAVRO_WITH_SQLITE
#include "driver/store/SqliteReceiptStore.h"
#endif

namespace tavro::driver {
namespace {

// Closes when the I/O loop is torn down, before its pending handlers are destroyed: the
// store's threads post nothing into a loop that is going away.
struct Gate {
  std::mutex mutex;
  bool open = true;
};

// Asio shuts services down in the reverse order of their creation. The loop's own scheduler exists
// before this service is first used, so the gate closes before the scheduler drops its queue.
class GateService : public asio::execution_context::service {
 public:
  using key_type = GateService;
  static inline asio::execution_context::id id;
  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), gate(std::make_shared<Gate>()) {}
  // Taking the mutex waits out a post already under way, so once this returns no thread touches
  // the loop through the gate.
  void shutdown() override {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
  }
  // Shared, because copies of the Post function can outlive this service and still have to find
  // the gate closed.
  std::shared_ptr<Gate> gate;
};

// Twelve characters out of 36 give about 4.7e18 tokens, which is what keeps the key prefixes of
// separate runs apart without any coordination.
std::string RandomToken() {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::string token;
  for (int i = 0; i < 12; ++i) token.push_back(digits[random() % 36]);
  return token;
}

std::mutex g_mutex;
std::map<asio::io_context*, std::weak_ptr<ReceiptDirectory>> g_directories;

}  // namespace

// The lock is held from lookup to insertion, so two threads asking at once for the same loop get
// the same directory.
std::shared_ptr<ReceiptDirectory> ReceiptDirectory::For(asio::io_context& io) {
  std::lock_guard lock(g_mutex);
  if (auto existing = g_directories[&io].lock()) return existing;
  std::shared_ptr<Gate> gate = asio::use_service<GateService>(io).gate;
  store::StoreWorker::Post post = [gate, &io](std::function<void()> handler) {
    {
      // Check and post happen under one lock, otherwise the loop could go away between them.
      // asio::post never runs the handler inline, so no handler can run into this lock here.
      std::lock_guard gateLock(gate->mutex);
      if (gate->open) {
        asio::post(io, std::move(handler));
        return;
      }
    }
    // Dropped outside the lock: what it holds may take time to let go.
    handler = nullptr;
  };
  std::shared_ptr<ReceiptDirectory> directory(new ReceiptDirectory(io, std::move(post)));
  g_directories[&io] = directory;
  return directory;
}

ReceiptDirectory::ReceiptDirectory(asio::io_context& io, store::StoreWorker::Post post)
    : io_(io), token_(RandomToken()), post_(std::move(post)) {}

ReceiptDirectory::~ReceiptDirectory() {
  std::lock_guard lock(g_mutex);
  // Its own weak pointer has expired by now, so the sweep finds it by that and not by address. If
  // For has already put a new directory under the same loop, that entry is alive and stays.
  for (auto it = g_directories.begin(); it != g_directories.end();) {
    it = it->second.expired() ? g_directories.erase(it) : std::next(it);
  }
}

// With the token "k3v9x0a7m2qd" the first two books get "k3v9x0a7m2qd/1" and "k3v9x0a7m2qd/2".
std::string ReceiptDirectory::NewKeyPrefix() {
  std::lock_guard lock(mutex_);
  return token_ + "/" + std::to_string(++nextPrefix_);
}

// Leaving first makes a repeated call harmless and moves a book whose link changed. A book with an
// empty link is not entered.
void ReceiptDirectory::Enter(Member& book) {
  Leave(book);
  if (!book.LinkKey().empty()) byLink_.emplace(book.LinkKey(), &book);
}

// Compares pointers across the whole map, since the book's LinkKey may have changed since it was
// entered.
void ReceiptDirectory::Leave(Member& book) {
  for (auto it = byLink_.begin(); it != byLink_.end();) {
    it = it->second == &book ? byLink_.erase(it) : std::next(it);
  }
}

// Asks this process's own table first, then the host-wide lock. On true the name is recorded for
// the book; on false nothing is recorded, and trouble is filled in unless quiet.
bool ReceiptDirectory::Lock(const std::string& name, Member& book, std::string& trouble, bool quiet) {
  if (auto it = names_.find(name); it != names_.end()) {
    if (it->second.book == &book) return true;
    if (!quiet) {
      trouble = "Another component of this program already uses the owner name '" + name +
                "' for its delivery reports, so this one uses a name of this run alone: its reports reach it "
                "while the program runs, but not after a restart. Give each of them a name of its own with the "
                "links file's owner key (man 5 tavroclient-links).";
    }
    return false;
  }
  std::unique_ptr<OwnerLock> lock;
  std::string detail;
  switch (OwnerLock::Take(name, lock, detail)) {
    case OwnerLock::Outcome::Taken:
      names_[name] = Held{&book, std::move(lock)};
      return true;
    case OwnerLock::Outcome::Held: {
      if (quiet) return false;
      std::string pid;
      // Keeps only the digits of the detail: "pid 4711" becomes "4711", and without digits the
      // message leaves the process id out.
      for (char c : detail) {
        if (c >= '0' && c <= '9') pid.push_back(c);
      }
      trouble = "Another process on this host" + (pid.empty() ? std::string() : " (process id " + pid + ")") +
                " already uses the owner name '" + name +
                "' for its delivery reports, so this component uses a name of this run alone: its reports reach "
                "it while the program runs, but not after a restart. Give each copy of the program a name of its "
                "own with the links file's owner key (man 5 tavroclient-links).";
      return false;
    }
    case OwnerLock::Outcome::Unavailable:
      if (!toldUnlocked_) {
        toldUnlocked_ = true;
        std::fprintf(stderr,
                     "tavroclient: the owner name '%s' cannot be locked (%s); it is used all the same, but two "
                     "copies of this program on this host would not be told apart.\n",
                     name.c_str(), detail.c_str());
      }
      // Counts as taken although no lock backs it: names_ still keeps the other books of this
      // directory off the name.
      names_[name] = Held{&book, nullptr};
      return true;
  }
  return false;
}

// The returned name is held in every case; a non-empty trouble marks the fallback. A name the book
// held before is not given up here, so the caller has to release it.
std::string ReceiptDirectory::TakeName(Member& book, const std::string& wanted, std::int32_t instance,
                                       std::string& trouble) {
  trouble.clear();
  std::string name = wanted;
  if (name.empty() && instance < 0) {
    // An instance made without a component's number (a program that drives the driver itself):
    // the first number that nobody here or on the host holds.
    for (std::int32_t n = 0; n < 1000; ++n) {
      name = DefaultOwnerName(n);
      // Quiet, because a number in use is expected here and only running out of all 1000 is worth
      // telling.
      if (Lock(name, book, trouble, true)) return name;
    }
    name = DefaultOwnerName(0);
    trouble =
        "Every owner name of this program on this host is in use, so this component uses a name of this run "
        "alone: its reports reach it while the program runs, but not after a restart. Give it a name of its "
        "own with the links file's owner key (man 5 tavroclient-links).";
  } else {
    if (name.empty()) name = DefaultOwnerName(instance);
    if (Lock(name, book, trouble, false)) return name;
  }
  // Held elsewhere: a name that nobody else can have, and that no later run takes again.
  name += "#" + book.KeyPrefix();
  // The key prefix makes it unique, as in "shop#k3v9x0a7m2qd/2", so no host lock is taken for it.
  names_[name] = Held{&book, nullptr};
  return name;
}

// The check of the holder keeps a book from dropping a name that is now another's. Erasing the
// entry also destroys its OwnerLock.
void ReceiptDirectory::ReleaseName(const std::string& name, const Member& book) {
  auto it = names_.find(name);
  if (it != names_.end() && it->second.book == &book) names_.erase(it);
}

ReceiptBook* ReceiptDirectory::Owner(const std::string& name) const {
  auto it = names_.find(name);
  return it != names_.end() ? &it->second.book->Book() : nullptr;
}

// The newlines keep neighbouring fields from running together into the same key. Retry time and
// maximum age are not part of it, so books sharing an open store get those of the book that opened
// it.
std::string ReceiptDirectory::StoreKey(const Config& config) {
  return config.receipt_store + '\n' + config.redis_password_file + '\n' +
         std::string(ToText(config.receipt_store_sync));
}

std::shared_ptr<StoreLink> ReceiptDirectory::Store(const Config& config, std::string& error) {
  const auto location = store::ParseStoreLocation(config.receipt_store, error);
  if (!location || location->kind == store::StoreLocation::Kind::Memory) return nullptr;
  // The settings refuse a store left out of the build; this keeps any other way from reaching it.
  if (error = store::NotBuilt(location->kind, config.receipt_store); !error.empty()) return nullptr;
  const std::string key = StoreKey(config);
  if (auto existing = stores_[key].lock()) return existing;

  std::shared_ptr<StoreLink> link;
  if (location->kind == store::StoreLocation::Kind::Sqlite) {
#if TAVRO_WITH_SQLITE
    const std::string path = location->path.empty() ? store::DefaultReceiptFile() : location->path;
    store::SqliteOptions options;
    if (config.receipt_store_sync == StoreSync::Full) options.sync = store::SqliteOptions::Sync::Full;
    link = std::make_shared<StoreLink>(io_, post_, std::make_unique<store::SqliteReceiptStore>(path, options),
                                       config.receipt_store_retry, config.receipt_max_age);
#endif
  } else {
#if TAVRO_WITH_REDIS
    store::RedisAddress address = location->redis;
    address.passwordFile = config.redis_password_file;
    link = std::make_shared<StoreLink>(io_, post_, std::make_unique<store::RedisReceiptStore>(address),
                                       config.receipt_store_retry, config.receipt_max_age);
#endif
  }
  if (!link) return nullptr;
  std::weak_ptr<ReceiptDirectory> self = weak_from_this();
  // A raw pointer, as a shared one inside the link's own callback would keep the link alive
  // forever. The directory is held weakly for the same reason: a store must not prolong its life.
  StoreLink* raw = link.get();
  link->OnInbox([self, raw](const store::InboxEntry& entry) {
    auto directory = self.lock();
    return directory && directory->OnInbox(*raw, entry);
  });
  link->OnExpired([self, raw](const std::string& linkKey, std::uint64_t added, std::uint64_t total) {
    auto directory = self.lock();
    if (!directory) return;
    // Every component on the link hears of it, each in its own words and time.
    std::vector<Member*> books;
    // Gathered before any is called, because a book that enters or leaves in response would
    // invalidate these iterators. Books on the same link with another store are passed over.
    auto [first, last] = directory->byLink_.equal_range(linkKey);
    for (auto it = first; it != last; ++it) {
      if (it->second->Store() == raw) books.push_back(it->second);
    }
    for (Member* book : books) book->ReportsExpired(added, total);
  });
  stores_[key] = link;
  return link;
}

// The holder of the name must also be using this very store; otherwise the entry is declined with
// false. True means handed to the book, not yet raised.
bool ReceiptDirectory::OnInbox(StoreLink& store, const store::InboxEntry& entry) {
  auto it = names_.find(entry.owner);
  Member* book = it != names_.end() ? it->second.book : nullptr;
  if (book == nullptr || book->Store() != &store) return false;
  book->FromInbox(entry);
  return true;
}

}  // namespace tavro::driver
