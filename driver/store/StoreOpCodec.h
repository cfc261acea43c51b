// Changes for the store as bytes: the I/O thread appends them to a buffer it uses again turn
// after turn, the store's thread reads them. So nothing the I/O thread allocates per message
// is freed on the other thread (which costs both a lock on the allocator's arena).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/store/StoredMessage.h"

namespace tavro::driver::store {

struct PartText {
  std::string_view id;   // as the SMSC wrote it
  std::string_view key;  // normalised
  PartState state = PartState::None;
};

void EncodePut(std::string& out, std::string_view message, std::string_view link, std::string_view smsId,
               std::string_view owner, std::span<const PartText> parts, bool transmitted, std::int64_t expires,
               std::string_view number = {});
void EncodeUpdate(std::string& out, std::string_view message, std::string_view link, std::span<const PartText> parts,
                  bool transmitted);
void EncodeRemove(std::string& out, std::string_view message, std::string_view link, std::span<const PartText> parts);
// An inbox entry that its owner has raised.
void EncodeAck(std::string& out, std::string_view owner, std::string_view id);

// Any change in the same form (for tests and the odd caller that has StoreOps at hand).
void EncodeOp(std::string& out, const StoreOp& op);

// Appends the changes in bytes to ops; false (ops as far as they were read) when bytes are not
// such changes. A change superseded by a later one of the same entry in bytes (an update, then
// another or the removal) is left out.
bool DecodeOps(std::string_view bytes, std::vector<StoreOp>& ops);
// The same into ops from used on, using the room of the changes already there (the store's
// thread decodes every transaction into one vector): used counts the changes read into ops so
// far, and what lies beyond it is left for the next call.
bool DecodeOps(std::string_view bytes, std::vector<StoreOp>& ops, std::size_t& used);

}  // namespace tavro::driver::store
