// The delivery receipt reader on text from an SMSC. Properties: what the parser reads, written
// back with BuildReceiptText, reads the same again; ReadReceipt accepts any deliver_sm body;
// an id always finds itself again through MessageIdKeys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "smpp/Receipt.h"

namespace {

using namespace tavro::smpp;

bool SameReceipt(const Receipt& a, const Receipt& b) {
  return a.id == b.id && a.sub == b.sub && a.dlvrd == b.dlvrd && a.submit_date == b.submit_date &&
         a.done_date == b.done_date && a.stat == b.stat && a.err == b.err && a.text == b.text;
}

bool KeysMeet(std::string_view a, std::string_view b) {
  const auto ka = MessageIdKeys(a);
  const auto kb = MessageIdKeys(b);
  return std::any_of(ka.begin(), ka.end(),
                     [&](const std::string& k) { return std::find(kb.begin(), kb.end(), k) != kb.end(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto r = ParseReceiptText(text)) {
    const auto again = ParseReceiptText(BuildReceiptText(*r));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(SameReceipt(*r, *again));
    StatFromState(StateFromStat(r->stat));
    if (!MessageIdKeys(r->id).empty()) FUZZ_CHECK(KeysMeet(r->id, r->id));
  }

  // The same octets as a deliver_sm receipt, with the TLVs cut from its front when it is long
  // enough: the reader must take any of it.
  ShortMessage sm;
  sm.esm_class = size > 0 && (data[0] & 1) ? esm::IntermediateNotification : esm::DeliveryReceipt;
  sm.data_coding = size > 1 && (data[1] & 1) ? coding::Ucs2 : coding::SmscDefault;
  sm.short_message = std::string(text.substr(0, 254));
  if (size > 8) {
    sm.tlvs.Set(tag::ReceiptedMessageId, std::string(text.substr(2, data[2] % 8)));
    sm.tlvs.Set(tag::MessageState, std::string(text.substr(3, data[3] % 3)));
  }
  const auto info = ReadReceipt(sm);
  FUZZ_CHECK(info.has_value());
  FUZZ_CHECK(info->message_state >= state::Enroute && info->message_state <= state::Rejected);

  const auto keys = MessageIdKeys(text);
  for (const auto& k : keys) FUZZ_CHECK(!k.empty());
  std::string upper(text);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (!keys.empty()) FUZZ_CHECK(KeysMeet(text, upper));
  return 0;
}
