// The receipts of every driver instance of this process on one I/O loop: which instance owns
// which entries, which instances share a link (server, port, system id), the stores they
// use, and the channel on which other processes hand this one receipts for its messages.
// Everything but For, NewOwnerId and Post runs on the I/O thread.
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
#include "driver/StoreLink.h"

namespace tavro::driver {

class ReceiptBook;

class ReceiptDirectory : public std::enable_shared_from_this<ReceiptDirectory> {
 public:
  // The one of that I/O loop; made on first use. Thread-safe.
  static std::shared_ptr<ReceiptDirectory> For(asio::io_context& io);
  ~ReceiptDirectory();

  // Random per process run: owners and entries carry it, so no two runs share a name.
  const std::string& ProcessToken() const { return token_; }
  // A name for a new owner of entries ("<token>/<n>"). Thread-safe.
  std::string NewOwnerId();
  // Runs a handler on the I/O thread from any thread; dropped once the loop is torn down.
  const store::StoreWorker::Post& Post() const { return post_; }

  void Enter(ReceiptBook& book);  // by its owner id, and its link once it has one
  void Leave(ReceiptBook& book);
  // The book's component is gone: it owns nothing any more (Owner no longer finds it), but the
  // other books on its link still look into it, so that what it holds is reported once.
  void Retire(ReceiptBook& book);
  ReceiptBook* Owner(const std::string& owner) const;
  // A book on that link whose component is there, other than except; null when none is.
  ReceiptBook* LiveOnLink(const std::string& link, const ReceiptBook* except) const;
  // The other books on that link, until f returns true; whether one did. Costs a comparison
  // when self is the link's only book, as it usually is.
  template <typename F>
  bool AnyOtherOnLink(const ReceiptBook& self, const std::string& link, F&& f) {
    if (byLink_.size() < 2) return false;
    auto [first, last] = byLink_.equal_range(link);
    for (auto it = first; it != last; ++it) {
      if (it->second != &self && f(*it->second)) return true;
    }
    return false;
  }

  // The store that config's receipt_store names, shared by every book that names it; null for
  // "memory". error says why a setting cannot be used (the book then keeps to memory).
  std::shared_ptr<StoreLink> Store(const Config& config, std::string& error);
  // What makes two settings one store: where it is, the password file, how it syncs.
  static std::string StoreKey(const Config& config);

  // The owner of an entry: its process token.
  static std::string TokenOf(const std::string& owner);
  static std::string ChannelOf(const std::string& owner);

 private:
  ReceiptDirectory(asio::io_context& io, store::StoreWorker::Post post);
  void OnChannel(StoreLink& link, const std::string& text);

  asio::io_context& io_;
  std::string token_;
  store::StoreWorker::Post post_;
  std::mutex mutex_;  // for NewOwnerId
  std::uint64_t nextOwner_ = 0;
  std::map<std::string, ReceiptBook*> owners_;
  std::multimap<std::string, ReceiptBook*> byLink_;
  std::map<std::string, std::weak_ptr<StoreLink>> stores_;  // by store location
};

}  // namespace tavro::driver
