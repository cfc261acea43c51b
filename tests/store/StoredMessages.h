// Stored messages as the store's tests make them: parts with these ids, far from expiry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/store/ReceiptStore.h"
#include "driver/store/StoredMessage.h"
#include "smpp/Receipt.h"

namespace tavro::driver::store {

inline StoredMessage TestMessage(const std::string& message, std::vector<std::string> ids,
                                 std::int64_t expires = 4'000'000'000, const std::string& link = "link") {
  StoredMessage m;
  m.message = message;
  m.link = link;
  m.smsId = "sms-" + message;
  m.owner = "owner-1";
  m.expires = expires;
  for (std::string& id : ids) {
    StoredPart p;
    p.id = std::move(id);
    smpp::NormaliseMessageId(p.id, p.key);
    m.parts.push_back(std::move(p));
  }
  return m;
}

// Puts of count messages of one part: message PREFIXn, id PREFIX-id-n.
inline std::vector<StoreOp> Puts(const std::string& prefix, int count) {
  std::vector<StoreOp> ops;
  for (int i = 0; i < count; ++i) {
    ops.push_back(PutMessage{TestMessage(prefix + std::to_string(i), {prefix + "-id-" + std::to_string(i)})});
  }
  return ops;
}

// Puts and removals in turn, 50 messages a batch, as a link makes them: the entries stay few
// while the writes go on. after runs after each write. The error of the first failure.
inline std::string Churn(ReceiptStore& store, const std::string& prefix, int rounds,
                         const std::function<void()>& after = {}) {
  for (int round = 0; round < rounds; ++round) {
    const std::vector<StoreOp> puts = Puts(prefix + std::to_string(round) + "-", 50);
    std::vector<StoreOp> removals;
    for (const StoreOp& op : puts) {
      const StoredMessage& m = std::get<PutMessage>(op).message;
      removals.push_back(RemoveMessage{m.message, m.link, {m.parts[0].key}});
    }
    for (const std::vector<StoreOp>* batch : {&puts, static_cast<const std::vector<StoreOp>*>(&removals)}) {
      if (!store.Write(*batch)) return prefix + ", round " + std::to_string(round) + ": " + store.Error();
      if (after) after();
    }
  }
  return {};
}

}  // namespace tavro::driver::store
