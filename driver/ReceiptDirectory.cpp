#include "driver/ReceiptDirectory.h"

#include <cstdio>
#include <random>

#include "driver/ReceiptBook.h"
#include "driver/store/BuiltStores.h"
#include "driver/store/IdList.h"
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

class GateService : public asio::execution_context::service {
 public:
  using key_type = GateService;
  static inline asio::execution_context::id id;
  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), gate(std::make_shared<Gate>()) {}
  void shutdown() override {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
  }
  std::shared_ptr<Gate> gate;
};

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

std::shared_ptr<ReceiptDirectory> ReceiptDirectory::For(asio::io_context& io) {
  std::lock_guard lock(g_mutex);
  if (auto existing = g_directories[&io].lock()) return existing;
  std::shared_ptr<Gate> gate = asio::use_service<GateService>(io).gate;
  store::StoreWorker::Post post = [gate, &io](std::function<void()> handler) {
    {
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
  for (auto it = g_directories.begin(); it != g_directories.end();) {
    it = it->second.expired() ? g_directories.erase(it) : std::next(it);
  }
}

std::string ReceiptDirectory::NewOwnerId() {
  std::lock_guard lock(mutex_);
  return token_ + "/" + std::to_string(++nextOwner_);
}

std::string ReceiptDirectory::TokenOf(const std::string& owner) { return owner.substr(0, owner.find('/')); }

#if TAVRO_WITH_REDIS
std::string ReceiptDirectory::ChannelOf(const std::string& owner) { return store::OwnerChannel(TokenOf(owner)); }
#else
// Only a Redis store reaches other processes' channels, and this driver was built without it.
std::string ReceiptDirectory::ChannelOf(const std::string&) { return {}; }
#endif

void ReceiptDirectory::Enter(ReceiptBook& book) {
  Leave(book);
  if (!book.Retired()) owners_[book.OwnerId()] = &book;
  if (!book.LinkKey().empty()) byLink_.emplace(book.LinkKey(), &book);
}

void ReceiptDirectory::Leave(ReceiptBook& book) {
  auto owner = owners_.find(book.OwnerId());
  if (owner != owners_.end() && owner->second == &book) owners_.erase(owner);
  for (auto it = byLink_.begin(); it != byLink_.end();) {
    it = it->second == &book ? byLink_.erase(it) : std::next(it);
  }
}

void ReceiptDirectory::Retire(ReceiptBook& book) {
  auto owner = owners_.find(book.OwnerId());
  if (owner != owners_.end() && owner->second == &book) owners_.erase(owner);
}

ReceiptBook* ReceiptDirectory::LiveOnLink(const std::string& link, const ReceiptBook* except) const {
  auto [first, last] = byLink_.equal_range(link);
  for (auto it = first; it != last; ++it) {
    if (it->second != except && !it->second->Retired()) return it->second;
  }
  return nullptr;
}

ReceiptBook* ReceiptDirectory::Owner(const std::string& owner) const {
  auto it = owners_.find(owner);
  return it != owners_.end() ? it->second : nullptr;
}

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
                                       config.receipt_store_retry);
#endif
  } else {
#if TAVRO_WITH_REDIS
    store::RedisAddress address = location->redis;
    address.passwordFile = config.redis_password_file;
    link = std::make_shared<StoreLink>(io_, post_, std::make_unique<store::RedisReceiptStore>(address),
                                       config.receipt_store_retry);
    std::weak_ptr<ReceiptDirectory> self = weak_from_this();
    std::weak_ptr<StoreLink> weakLink = link;
    link->Listen(address, store::OwnerChannel(token_), [self, weakLink](std::string text) {
      auto directory = self.lock();
      auto store = weakLink.lock();
      if (directory && store) directory->OnChannel(*store, text);
    });
#endif
  }
  stores_[key] = link;
  return link;
}

void ReceiptDirectory::OnChannel(StoreLink& link, const std::string& text) {
  // "r": a receipt for an entry of ours; "y": one of ours had no owner any more, adopt it.
  // Fields: kind, owner, receiver, part, state, originator, recipient, then the message.
  std::vector<std::string> fields;
  store::StoredMessage message;
  if (!store::SplitFields(text, fields) || fields.size() < 7 || !store::ReadMessageFields(fields, 7, message)) return;
  const std::string& kind = fields[0];
  const std::size_t part = std::strtoull(fields[3].c_str(), nullptr, 10);
  const auto state = static_cast<std::uint8_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
  if (part >= message.parts.size()) return;
  if (kind == "r") {
    if (ReceiptBook* owner = Owner(fields[1])) {
      owner->Own(message, part, state, fields[5], fields[6]);
      return;
    }
    // The owner instance is gone though its process lives: back to the one that received it.
    fields[0] = "y";
    link.Publish(ChannelOf(fields[2]), store::JoinFields(fields), [](bool, long long) {});
    return;
  }
  if (kind != "y") return;
  ReceiptBook* adopter = Owner(fields[2]);
  if (adopter == nullptr) adopter = LiveOnLink(message.link, nullptr);
  if (adopter != nullptr) {
    adopter->Adopt(message, part, state, fields[5], fields[6]);
  } else {
    std::fprintf(stderr,
                 "tavroclient: a delivery receipt handed back to this process found neither the driver "
                 "instance that received it nor another on its link; it was dropped\n");
  }
}

}  // namespace tavro::driver
