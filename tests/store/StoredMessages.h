// Stored messages as the store's tests make them: parts with these ids, far from expiry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace tavro::driver::store
