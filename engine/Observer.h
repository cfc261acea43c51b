// What the engine tells an onlooker (the web inbox) while it works, and what an onlooker may
// read about its sessions. Every call is made on the engine's thread: an observer must return at
// once and never wait for anything, or it would slow the SMPP side down.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Delivery.h"
#include "smpp/Pdu.h"

namespace tavro::engine {

struct SubmitPlan;

// A bound session as an onlooker sees it; never the password.
struct SessionInfo {
  std::uint64_t id = 0;
  std::string account;          // the system id it bound with
  std::string bind;             // "transmitter", "receiver" or "transceiver"
  std::string peer;             // "127.0.0.1:50412"
  std::size_t windowInUse = 0;  // deliver_sm sent and not yet answered
  std::size_t backlog = 0;      // deliver_sm waiting for room in the window
  bool silent = false;          // reads, but answers nothing (a fault)
};

class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  // A submit the engine accepted under messageId, as it goes on (its source filled in when the
  // client left it empty). recipient: the system id of the account it goes to, or empty.
  virtual void Submitted(std::uint64_t session, std::string_view account, std::uint64_t messageId,
                         const smpp::ShortMessage& sm, const SubmitPlan& plan, std::string_view recipient) = 0;
  // A deliver_sm made for the submit messageId leaves now: to a session, or into its account's
  // hold. delivery.pdu is the encoded PDU (its sequence number not yet written).
  virtual void Sent(std::uint64_t messageId, Outgoing kind, const Delivery& delivery) = 0;
  // A deliver_sm made for the submit messageId was answered with a temporary error (status), for
  // the refusals-th time: it goes again in retryIn, or, without it, it has expired.
  virtual void Refused(std::uint64_t messageId, Outgoing kind, std::uint32_t status, unsigned refusals,
                       std::optional<std::chrono::milliseconds> retryIn) = 0;
  // A session bound or closed.
  virtual void SessionsChanged() = 0;
};

}  // namespace tavro::engine
