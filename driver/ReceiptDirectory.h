// The receipts of every driver instance of this process on one I/O loop: which instance holds
// which owner name (and, through OwnerLock, that no other process on the host holds it too),
// which instances share a link (the same SMSC and user), the stores they use, and the
// owners' inboxes those stores hand to this process.
// Everything but For, NewKeyPrefix and Post runs on the I/O thread.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/Config.h"
#include "driver/OwnerName.h"
#include "driver/StoreLink.h"

namespace tavro::driver {

class ReceiptBook;

class ReceiptDirectory : public std::enable_shared_from_this<ReceiptDirectory> {
 public:
  // What the directory asks of a book of receipts (ReceiptBook, the one kind): its names and
  // its store, and where what the store's inbox and expiries bring for it goes. The directory
  // knows books only so, and hands them to the other books as they are (Book).
  class Member {
   public:
    virtual const std::string& KeyPrefix() const = 0;
    virtual const std::string& LinkKey() const = 0;
    virtual const StoreLink* Store() const = 0;
    virtual void FromInbox(const store::InboxEntry& entry) = 0;
    virtual void ReportsExpired(std::uint64_t added, std::uint64_t total) = 0;
    virtual ReceiptBook& Book() = 0;

   protected:
    ~Member() = default;
  };

  // The one of that I/O loop; made on first use. Thread-safe.
  static std::shared_ptr<ReceiptDirectory> For(asio::io_context& io);
  ~ReceiptDirectory();

  // A prefix for the keys of a new book's entries ("<process token>/<n>"), unique across
  // processes and runs: a restarted owner's new entries never take an old one's key.
  // Thread-safe.
  std::string NewKeyPrefix();
  // Runs a handler on the I/O thread from any thread; dropped once the loop is torn down.
  const store::StoreWorker::Post& Post() const { return post_; }

  void Enter(Member& book);  // by its link, once it has one
  void Leave(Member& book);

  // The owner name book is to hold: wanted (the links file's owner), else the default one of
  // instance (a negative instance takes the lowest number no other book of this process holds
  // and no other process on the host). When another book of this process or another process
  // on the host holds it, book gets a name of this run alone, and trouble says so in words for
  // the host. The name is the book's until ReleaseName.
  std::string TakeName(Member& book, const std::string& wanted, std::int32_t instance, std::string& trouble);
  void ReleaseName(const std::string& name, const Member& book);
  // The book that holds that owner name in this process (whose component is there); null
  // when none does.
  ReceiptBook* Owner(const std::string& name) const;

  // The other books on that link, until f returns true; whether one did. Costs a comparison
  // when self is the link's only book, as it usually is.
  template <typename F>
  bool AnyOtherOnLink(const Member& self, const std::string& link, F&& f) {
    if (byLink_.size() < 2) return false;
    auto [first, last] = byLink_.equal_range(link);
    for (auto it = first; it != last; ++it) {
      if (it->second != &self && f(it->second->Book())) return true;
    }
    return false;
  }

  // The store that config's receipt_store names, shared by every book that names it; null for
  // "memory". error says why a setting cannot be used (the book then keeps to memory).
  std::shared_ptr<StoreLink> Store(const Config& config, std::string& error);
  // What makes two settings one store: where it is, the password file, how it syncs.
  static std::string StoreKey(const Config& config);

 private:
  ReceiptDirectory(asio::io_context& io, store::StoreWorker::Post post);
  // A report read from an owner's inbox in store: to the book that holds the name, if any.
  bool OnInbox(StoreLink& store, const store::InboxEntry& entry);
  // Whether the name is free in this process and taken on the host now; trouble as TakeName.
  bool Lock(const std::string& name, Member& book, std::string& trouble, bool quiet);

  asio::io_context& io_;
  std::string token_;
  store::StoreWorker::Post post_;
  std::mutex mutex_;  // for NewKeyPrefix
  std::uint64_t nextPrefix_ = 0;
  struct Held {
    Member* book = nullptr;
    std::unique_ptr<OwnerLock> lock;  // null when the lock file could not be used
  };
  std::map<std::string, Held> names_;
  bool toldUnlocked_ = false;  // that a name could not be locked, once per process
  std::multimap<std::string, Member*> byLink_;
  std::map<std::string, std::weak_ptr<StoreLink>> stores_;  // by store location
};

}  // namespace tavro::driver
