// Long text as concatenated parts: splitting behind a UDH, and reading a part's position back
// from its UDH or its SAR TLVs.
#include "smpp/Gsm0338.h"
#include "smpp/Text.h"

namespace tavro::smpp {
namespace {

// Cuts encoded text that is too long for one message into parts, each behind a header with
// reference, total and position, and reads that position back from a received message. Splitting
// walks the octets in units that must stay whole and fills each part as far as the header leaves
// room. The headers are written in a second pass, because each one carries the total. Reading uses
// the header when esm_class announces one and the SAR TLVs otherwise.
constexpr std::size_t kSmsOctets = 140;
constexpr std::size_t kGsmSingleSeptets = 160;
constexpr std::size_t kMaxParts = 255;
constexpr std::uint8_t kIeConcat8 = 0x00;
constexpr std::uint8_t kIeConcat16 = 0x08;

bool IsHighSurrogate(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLowSurrogate(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

unsigned Ucs2At(std::string_view s, std::size_t i) {
  return (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
}

// Octets of the smallest piece at i that must stay in one part: an escape pair, a surrogate
// pair, else one character.
std::size_t UnitAt(std::uint8_t dc, std::string_view s, std::size_t i) {
  const std::size_t left = s.size() - i;
  // An escape in the last octet has no partner and counts as one, so the unit never reaches past
  // the end.
  if (dc == coding::SmscDefault) return (s[i] == gsm::kEscape && left >= 2) ? 2 : 1;
  if (dc == coding::Ucs2) {
    if (left < 2) return 1;
    // A surrogate without its partner falls through and counts as an ordinary two-octet unit.
    if (left >= 4 && IsHighSurrogate(Ucs2At(s, i)) && IsLowSurrogate(Ucs2At(s, i + 2))) return 4;
    return 2;
  }
  return 1;
}

// Text octets a part holds behind a UDH of udhSize octets.
std::size_t PerPart(std::uint8_t dc, std::size_t udhSize) {
  const std::size_t room = kSmsOctets - udhSize;
  // The text holds one septet per octet, so the limit is a count of septets: behind a 7-octet
  // header, 133 * 8 / 7 gives 152.
  if (dc == coding::SmscDefault) return room * 8 / 7;  // septets, packed by the SMSC
  // Rounds an odd room down to whole code units: 133 octets become 132.
  if (dc == coding::Ucs2) return room / 2 * 2;
  return room;
}

}  // namespace

std::vector<std::string> SplitIntoParts(const EncodedText& text, std::uint16_t reference, bool ref16) {
  const std::string_view s = text.octets;
  const std::size_t single = text.data_coding == coding::SmscDefault ? kGsmSingleSeptets : kSmsOctets;
  // Empty text also ends here, as one empty part without a header.
  if (s.size() <= single) return {text.octets};

  const std::size_t udhSize = ref16 ? 7 : 6;
  const std::size_t perPart = PerPart(text.data_coding, udhSize);
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = 0;
    while (pos + len < s.size()) {
      const std::size_t unit = UnitAt(text.data_coding, s, pos + len);
      // With 152 of 153 septets filled, an escape pair moves whole to the next part. A unit has at
      // most 4 octets, far below perPart, so len is never 0 after this loop and pos advances.
      if (len + unit > perPart) break;
      len += unit;
    }
    pieces.push_back(s.substr(pos, len));
    pos += len;
    // Total and position have one octet each in the header, so a 256th piece cannot be numbered.
    if (pieces.size() > kMaxParts) return {};
  }

  std::vector<std::string> parts;
  parts.reserve(pieces.size());
  const auto total = static_cast<char>(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string part;
    part.reserve(udhSize + pieces[i].size());
    if (ref16) {
      part += {0x06, static_cast<char>(kIeConcat16), 0x04, static_cast<char>(reference >> 8),
               static_cast<char>(reference & 0xFF)};
    } else {
      // Only the low octet of the reference fits here: 0x1234 goes out as 0x34.
      part += {0x05, static_cast<char>(kIeConcat8), 0x03, static_cast<char>(reference & 0xFF)};
    }
    part.push_back(total);
    part.push_back(static_cast<char>(i + 1));
    part.append(pieces[i]);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string_view MessageOctets(const ShortMessage& sm) {
  if (const Tlv* payload = sm.tlvs.Find(tag::MessagePayload)) return payload->value;
  return sm.short_message;
}

std::optional<PartInfo> ReadPart(const ShortMessage& sm, std::string& payload) {
  const std::string_view octets = MessageOctets(sm);
  if ((sm.esm_class & esm::UdhIndicator) == 0) {
    // Set before the TLVs are checked, so the caller has the text even when the result is nullopt.
    payload.assign(octets);
    const auto ref = sm.tlvs.U16(tag::SarMsgRefNum);
    const auto total = sm.tlvs.U8(tag::SarTotalSegments);
    const auto seq = sm.tlvs.U8(tag::SarSegmentSeqnum);
    if (!ref || !total || !seq || *total == 0 || *seq == 0 || *seq > *total) return std::nullopt;
    return PartInfo{*ref, *total, *seq};
  }

  const auto* u = reinterpret_cast<const unsigned char*>(octets.data());
  // The first octet counts the header octets after itself, so the header takes one more than it
  // says.
  if (octets.empty() || std::size_t{u[0]} + 1 > octets.size()) {
    payload.assign(octets);
    return std::nullopt;
  }
  const std::size_t udhEnd = std::size_t{u[0]} + 1;
  std::optional<PartInfo> info;
  // For 05 00 03 2A 02 01, udhEnd is 6; the element at 1 has 3 data octets and ends exactly there,
  // giving reference 0x2A, part 1 of 2. Other elements are stepped over, and a later concatenation
  // element replaces an earlier one.
  for (std::size_t i = 1; i < udhEnd;) {
    if (i + 2 > udhEnd || i + 2 + u[i + 1] > udhEnd) {  // an element runs past the header
      payload.assign(octets);
      return std::nullopt;
    }
    const std::uint8_t iei = u[i];
    const std::uint8_t len = u[i + 1];
    const unsigned char* d = u + i + 2;
    if (iei == kIeConcat8 && len == 3) {
      info = PartInfo{d[0], d[1], d[2]};
    } else if (iei == kIeConcat16 && len == 4) {
      info = PartInfo{static_cast<std::uint16_t>((d[0] << 8) | d[1]), d[2], d[3]};
    }
    i += 2 + len;
  }
  payload.assign(octets.substr(udhEnd));
  // The header was well formed, so payload stays without it even though the position is unusable.
  if (info && (info->total == 0 || info->seq == 0 || info->seq > info->total)) return std::nullopt;
  return info;
}

}  // namespace tavro::smpp
