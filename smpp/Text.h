// Message text on the wire: choosing the data coding, splitting long text into parts with a
// concatenation UDH, reading parts back (UDH or SAR TLVs) and joining them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "smpp/Pdu.h"

namespace tavro::smpp {

// What data_coding 0, the SMSC's default alphabet, means on a link: GSM 03.38 one septet per
// octet (as SMPP carries it), GSM 03.38 packed seven septets into seven octets, Latin-1, or
// IA5 (ASCII).
enum class DefaultAlphabet : std::uint8_t { Gsm, GsmPacked, Latin1, Ascii };

// How a text longer than one SMS goes: parts behind a concatenation UDH with an 8-bit or a 16-bit
// reference, parts with the SAR TLVs, or the whole text in one message_payload.
enum class LongMessages : std::uint8_t { Udh, Udh16, Sar, Payload };

// The choices of a link for the texts it sends.
struct TextChoice {
  DefaultAlphabet alphabet = DefaultAlphabet::Gsm;
  bool latin1 = true;  // data_coding 3 may be used; else a text beyond the default alphabet is UCS2
};

struct EncodedText {
  std::uint8_t data_coding = coding::SmscDefault;
  std::string octets;  // the whole text in that coding (GSM as one septet per octet)
  // data_coding 0 holds GSM septets (false for a Latin-1 or IA5 default alphabet), which go
  // packed when pack is set.
  bool septets = true;
  bool pack = false;
};

// The link's default alphabet (data_coding 0) when every character has a form in it, else
// Latin-1 (3) when every code unit is at most U+00FF and the link takes it, else UCS2 (8,
// big-endian). forceUcs2 always gives UCS2. The default choice is GSM 03.38, then Latin-1.
EncodedText EncodeText(std::u16string_view text, bool forceUcs2 = false, TextChoice choice = {});
// Octets of any data coding back to text: 0 in the link's default alphabet, 1 IA5/ASCII, 3
// Latin-1, 8 UCS2; the GSM data coding groups that name an alphabet (0x10..0x1F, 0xC0..0xEF,
// 0xF0..0xFF) are read in it, GSM packed when the default alphabet is; other codings are read as
// Latin-1. A UCS2 text of odd length drops its last octet.
std::u16string DecodeText(std::uint8_t dataCoding, std::string_view octets,
                          DefaultAlphabet alphabet = DefaultAlphabet::Gsm);
// The same into out (replaced; its capacity is kept), for a caller that reuses one buffer.
void DecodeText(std::uint8_t dataCoding, std::string_view octets, std::u16string& out,
                DefaultAlphabet alphabet = DefaultAlphabet::Gsm);
// True when the data coding carries GSM 03.38 septets on a link of that default alphabet (0 with
// a GSM default alphabet, and the GSM 7-bit data coding groups).
bool IsGsmCoding(std::uint8_t dataCoding, DefaultAlphabet alphabet);

// Splits encoded text into short_message payloads: one part of up to 140 octets when it fits,
// otherwise parts of up to 134 octets (153 septets, 67 UCS2 units) each behind a 6-octet UDH
// "05 00 03 ref total seq" (or 7-octet "06 08 04 refhi reflo total seq" with ref16).
// Never splits a GSM escape pair or a UTF-16 surrogate pair. At most 255 parts; text that
// needs more yields an empty vector.
std::vector<std::string> SplitIntoParts(const EncodedText& text, std::uint16_t reference, bool ref16 = false);

// A text ready for submit_sm in the form the link asks for. A text of one SMS is one part in
// short_message whatever the form. Packed GSM is packed part by part, behind the UDH's fill bits.
struct ComposedText {
  std::vector<std::string> parts;  // short_message octets, one submit_sm each; empty: too long
  bool udh = false;                // each part starts with a concatenation UDH
  bool sar = false;                // each part carries the SAR TLVs (reference, total, seq)
  bool payload = false;            // one part, the whole text, for message_payload
  std::uint16_t reference = 0;
};
// At most 255 parts (as many as the UDH form would need, for the payload form as well).
ComposedText ComposeText(const EncodedText& text, std::uint16_t reference, LongMessages form);

struct PartInfo {
  std::uint16_t reference = 0;
  std::uint8_t total = 1;
  std::uint8_t seq = 1;
};

// Reads a concatenation UDH (IE 0x00 or 0x08) off the front of short_message when esm_class has
// the UDH indicator, or the SAR TLVs otherwise. payload receives the text octets without the UDH.
// nullopt: the message is not a part (or its UDH is malformed: then payload is the whole text).
std::optional<PartInfo> ReadPart(const ShortMessage& sm, std::string& payload);

// The octets of a deliver_sm/submit_sm: message_payload when present, else short_message.
std::string_view MessageOctets(const ShortMessage& sm);

// Joins parts of concatenated messages. Keyed by (source, destination, reference); incomplete
// messages older than maxAge or beyond maxPending are dropped oldest first, and so are the oldest
// when the parts held take more than maxBytes octets, so a peer cannot make it hold unbounded
// memory.
class Reassembler {
 public:
  using Clock = std::chrono::steady_clock;
  Reassembler(std::chrono::seconds maxAge = std::chrono::seconds(300), std::size_t maxPending = 1000,
              std::size_t maxBytes = 16 * 1024 * 1024);
  // New bounds; what they no longer allow goes with the next part added.
  void SetLimits(std::chrono::seconds maxAge, std::size_t maxPending) {
    maxAge_ = maxAge;
    maxPending_ = maxPending > 0 ? maxPending : 1;
  }

  // Adds one part; returns the whole text's octets when this part completes the message.
  // A duplicate part replaces the earlier one.
  std::optional<std::string> Add(const std::string& source, const std::string& destination, const PartInfo& part,
                                 std::string payload, Clock::time_point now = Clock::now());
  std::size_t Pending() const;

 private:
  struct Entry {
    std::vector<std::optional<std::string>> parts;
    std::size_t have = 0;
    std::size_t bytes = 0;
    Clock::time_point first;
  };
  using Map = std::map<std::tuple<std::string, std::string, std::uint16_t>, Entry>;
  void Expire(Clock::time_point now);
  Map::iterator Drop(Map::iterator it);
  void DropOldestExcept(Map::const_iterator keep);
  Map pending_;
  std::chrono::seconds maxAge_;
  std::size_t maxPending_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
};

}  // namespace tavro::smpp
