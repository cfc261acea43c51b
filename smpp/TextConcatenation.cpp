// Long text as concatenated parts: splitting behind a UDH, as SAR parts or as one payload, and
// reading a part's position back from its UDH or its SAR TLVs.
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

bool IsSeptets(const EncodedText& text) { return text.data_coding == coding::SmscDefault && text.septets; }

unsigned Ucs2At(std::string_view s, std::size_t i) {
  return (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
}

// Octets of the smallest piece at i that must stay in one part: an escape pair, a surrogate
// pair, else one character.
std::size_t UnitAt(const EncodedText& text, std::string_view s, std::size_t i) {
  const std::size_t left = s.size() - i;
  if (IsSeptets(text)) return (s[i] == gsm::kEscape && left >= 2) ? 2 : 1;
  if (text.data_coding == coding::Ucs2) {
    if (left < 2) return 1;
    if (left >= 4 && IsHighSurrogate(Ucs2At(s, i)) && IsLowSurrogate(Ucs2At(s, i + 2))) return 4;
    return 2;
  }
  return 1;
}

// Text octets a part holds behind a UDH of udhSize octets.
std::size_t PerPart(const EncodedText& text, std::size_t udhSize) {
  const std::size_t room = kSmsOctets - udhSize;
  if (IsSeptets(text)) return room * 8 / 7;  // septets, after the fill bits when packed
  if (text.data_coding == coding::Ucs2) return room / 2 * 2;
  return room;
}

bool FitsOne(const EncodedText& text) {
  return text.octets.size() <= (IsSeptets(text) ? kGsmSingleSeptets : kSmsOctets);
}

// The text cut into the pieces of parts behind a UDH of udhSize octets; empty beyond 255 parts.
std::vector<std::string_view> Pieces(const EncodedText& text, std::size_t udhSize) {
  const std::string_view s = text.octets;
  const std::size_t perPart = PerPart(text, udhSize);
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = 0;
    while (pos + len < s.size()) {
      const std::size_t unit = UnitAt(text, s, pos + len);
      if (len + unit > perPart) break;
      len += unit;
    }
    pieces.push_back(s.substr(pos, len));
    pos += len;
    if (pieces.size() > kMaxParts) return {};
  }
  return pieces;
}

// The octets of a piece as they go on the wire: packed, behind the UDH's fill bits, when the link
// packs GSM.
void AppendText(std::string& out, const EncodedText& text, std::string_view piece, std::size_t udhSize) {
  if (IsSeptets(text) && text.pack) {
    out += gsm::Pack(piece, gsm::FillBits(udhSize));
  } else {
    out.append(piece);
  }
}

std::vector<std::string> BehindUdh(const EncodedText& text, const std::vector<std::string_view>& pieces,
                                   std::uint16_t reference, bool ref16) {
  const std::size_t udhSize = ref16 ? 7 : 6;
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
      part += {0x05, static_cast<char>(kIeConcat8), 0x03, static_cast<char>(reference & 0xFF)};
    }
    part.push_back(total);
    part.push_back(static_cast<char>(i + 1));
    AppendText(part, text, pieces[i], udhSize);
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

std::vector<std::string> SplitIntoParts(const EncodedText& text, std::uint16_t reference, bool ref16) {
  if (FitsOne(text)) {
    std::string one;
    AppendText(one, text, text.octets, 0);
    return {std::move(one)};
  }
  const std::vector<std::string_view> pieces = Pieces(text, ref16 ? 7 : 6);
  if (pieces.empty()) return {};
  return BehindUdh(text, pieces, reference, ref16);
}

ComposedText ComposeText(const EncodedText& text, std::uint16_t reference, LongMessages form) {
  ComposedText out;
  out.reference = form == LongMessages::Udh ? static_cast<std::uint16_t>(reference & 0xFF) : reference;
  if (FitsOne(text)) {
    out.parts = SplitIntoParts(text, reference);
    return out;
  }
  // The SAR and payload forms are cut as for an 8-bit UDH: the SMSC puts one in front of each
  // part it sends on, and the limit of 255 parts stays the same whatever the form.
  const bool ref16 = form == LongMessages::Udh16;
  const std::vector<std::string_view> pieces = Pieces(text, ref16 ? 7 : 6);
  if (pieces.empty()) return out;
  switch (form) {
    case LongMessages::Udh:
    case LongMessages::Udh16:
      out.parts = BehindUdh(text, pieces, reference, ref16);
      out.udh = true;
      break;
    case LongMessages::Sar:
      out.parts.reserve(pieces.size());
      for (std::string_view piece : pieces) AppendText(out.parts.emplace_back(), text, piece, 0);
      out.sar = true;
      break;
    case LongMessages::Payload:
      AppendText(out.parts.emplace_back(), text, text.octets, 0);
      out.payload = true;
      break;
  }
  return out;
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
