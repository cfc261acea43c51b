// Delivery receipts: the conventional short_message text and the receipt TLVs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::smpp {

// message_state TLV values.
namespace state {
inline constexpr std::uint8_t Enroute = 1;
inline constexpr std::uint8_t Delivered = 2;
inline constexpr std::uint8_t Expired = 3;
inline constexpr std::uint8_t Deleted = 4;
inline constexpr std::uint8_t Undeliverable = 5;
inline constexpr std::uint8_t Accepted = 6;
inline constexpr std::uint8_t Unknown = 7;
inline constexpr std::uint8_t Rejected = 8;
}  // namespace state

struct Receipt {
  std::string id;  // the message id as the SMSC wrote it
  std::string sub = "001";
  std::string dlvrd = "001";
  std::string submit_date;  // YYMMDDhhmm
  std::string done_date;
  std::string stat;  // ENROUTE, DELIVRD, EXPIRED, DELETED, UNDELIV, ACCEPTD, UNKNOWN, REJECTD
  std::string err = "000";
  std::string text;  // first characters of the message
};

// "id:... sub:... dlvrd:... submit date:... done date:... stat:... err:... text:..."
std::string BuildReceiptText(const Receipt& receipt);
// Lenient: any field order, missing fields left empty, any length of err, case-insensitive keys.
// nullopt when neither id nor stat can be found.
std::optional<Receipt> ParseReceiptText(std::string_view text);

// stat text <-> message_state (unknown text gives state::Unknown; unknown state "UNKNOWN").
std::uint8_t StateFromStat(std::string_view stat);
std::string StatFromState(std::uint8_t messageState);

// What a deliver_sm says about a receipt, preferring the TLVs over the text.
struct ReceiptInfo {
  std::string id;       // the one to go by: tlv_id when there is one, else text_id
  std::string tlv_id;   // receipted_message_id, empty without it
  std::string text_id;  // the text's "id:", empty without it
  std::uint8_t message_state = state::Unknown;
  bool intermediate = false;  // esm_class intermediate notification
};
// How a link reads its receipts.
struct ReceiptReading {
  bool tlvs = true;  // false (an SMPP 3.3 link): the text alone says which message and what state
  // A link whose SMSC packs GSM text: a text that does not read as it is is unpacked first.
  DefaultAlphabet alphabet = DefaultAlphabet::Gsm;
};
// nullopt when the deliver_sm is not a receipt ((esm_class & 0x3C) not 0x04 nor 0x20).
std::optional<ReceiptInfo> ReadReceipt(const ShortMessage& sm, ReceiptReading reading = {});

// How an SMSC writes the message ids of one place of its receipts: as the submit response did
// ("auto": the driver finds out), or in hexadecimal or decimal, whatever the submit response did.
enum class MessageIdBase : std::uint8_t { Auto, Hex, Decimal };
// Fills a deliver_sm as a receipt: text, esm_class, and both TLVs; data_coding becomes 0 and a
// message_payload is removed, since either would hide the receipt text.
void WriteReceipt(ShortMessage& sm, const Receipt& receipt, bool intermediate);

// The keys under which a message id can be found again when a receipt writes it in another base
// or with leading zeros: the id lower-cased without leading zeros, plus its value re-written
// from hexadecimal to decimal and from decimal to hexadecimal where the digits allow. Store a
// submit response's id under each key, look a receipt's id up under each of its keys.
std::vector<std::string> MessageIdKeys(std::string_view id);

// The first of MessageIdKeys (the id as written, normalised) into out, reusing its capacity;
// empty when the id is.
void NormaliseMessageId(std::string_view id, std::string& out);

// MessageIdKeys without allocating for any id of up to 96 characters (SMPP ids have at most
// 64): the same keys in the same order, kept in the set itself. Copies keep their own keys.
class MessageIdKeySet {
 public:
  MessageIdKeySet() = default;
  explicit MessageIdKeySet(std::string_view id);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const {
    return {(long_.empty() ? inline_ : long_.data()) + start_[i], length_[i]};
  }
  // Whether key is one of the set's keys.
  bool Contains(std::string_view key) const;

 private:
  static constexpr std::size_t kInline = 96;
  char inline_[kInline] = {};
  std::string long_;  // the normalised id when it does not fit inline_; it is then the only key
  std::uint32_t start_[3] = {};
  std::uint32_t length_[3] = {};
  std::uint8_t count_ = 0;
};

}  // namespace tavro::smpp
