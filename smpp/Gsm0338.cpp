// The GSM 03.38 default alphabet and its extension table, one septet per octet.
#include <array>
#include <cstdint>

#include "smpp/Gsm0338.h"

namespace tavro::smpp::gsm {
namespace {

// Septet -> UTF-16 for the default alphabet. 0x1B (escape) decodes as a blank when nothing
// follows it that the extension table knows.
constexpr char16_t kBasic[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',  // 0x00
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',  // 0x08
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',  // 0x10
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',  // 0x18
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',      // 0x20
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',       // 0x28
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',       // 0x30
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',       // 0x38
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',       // 0x40
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',       // 0x48
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',       // 0x50
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',  // 0x58
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',       // 0x60
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',       // 0x68
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',       // 0x70
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',  // 0x78
};

struct Extension {
  char septet;
  char16_t ch;
};

constexpr Extension kExtension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

constexpr std::int16_t kNone = -1;
constexpr std::int16_t kExtFlag = 0x100;

// UTF-16 -> septet (or kExtFlag | septet for the extension table) over U+0000..U+03FF, which
// holds every character of both tables but the euro sign.
constexpr std::array<std::int16_t, 0x400> MakeReverse() {
  std::array<std::int16_t, 0x400> r{};
  for (auto& v : r) v = kNone;
  for (int s = 0; s < 128; ++s) {
    if (s == kEscape) continue;
    r[kBasic[s]] = static_cast<std::int16_t>(s);
  }
  for (const auto& e : kExtension) {
    if (e.ch < 0x400) r[e.ch] = static_cast<std::int16_t>(kExtFlag | e.septet);
  }
  return r;
}

constexpr auto kReverse = MakeReverse();

std::int16_t Lookup(char16_t c) {
  if (c < kReverse.size()) return kReverse[c];
  if (c == u'\u20AC') return kExtFlag | 0x65;
  return kNone;
}

// Septet after an escape -> UTF-16: the extension table's character, else the base character
// (kBasic already reads the escape itself as a blank).
constexpr std::array<char16_t, 128> MakeEscaped() {
  std::array<char16_t, 128> r{};
  for (int s = 0; s < 128; ++s) r[static_cast<std::size_t>(s)] = kBasic[s];
  for (const auto& e : kExtension) r[static_cast<unsigned char>(e.septet)] = e.ch;
  return r;
}

constexpr auto kEscaped = MakeEscaped();

}  // namespace

bool CanEncode(std::u16string_view text) {
  for (char16_t c : text) {
    if (Lookup(c) == kNone) return false;
  }
  return true;
}

std::optional<std::string> Encode(std::u16string_view text) {
  // Measured first, so text the alphabet cannot hold costs no allocation and the rest one.
  std::size_t size = 0;
  for (char16_t c : text) {
    const std::int16_t v = Lookup(c);
    if (v == kNone) return std::nullopt;
    size += (v & kExtFlag) ? 2 : 1;
  }
  std::string out(size, '\0');
  char* p = out.data();
  for (char16_t c : text) {
    const std::int16_t v = Lookup(c);
    if (v & kExtFlag) *p++ = kEscape;
    *p++ = static_cast<char>(v & 0x7F);
  }
  return out;
}

std::u16string Decode(std::string_view septets) {
  std::u16string out;
  Decode(septets, out);
  return out;
}

void Decode(std::string_view septets, std::u16string& out) {
  // Never more characters than septets; the string is cut to what was written.
  out.resize(septets.size());
  char16_t* p = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(septets.data());
  const std::size_t n = septets.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned septet = s[i] & 0x7Fu;
    if (septet != static_cast<unsigned>(kEscape)) {
      *p++ = kBasic[septet];
    } else if (i + 1 < n) {
      *p++ = kEscaped[s[++i] & 0x7Fu];
    } else {
      *p++ = u' ';
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::size_t SeptetCount(std::u16string_view text) {
  std::size_t n = 0;
  for (char16_t c : text) {
    const std::int16_t v = Lookup(c);
    n += (v != kNone && (v & kExtFlag)) ? 2 : 1;
  }
  return n;
}

namespace {
constexpr unsigned char kCr = 0x0D;
}  // namespace

unsigned FillBits(std::size_t udhOctets) { return static_cast<unsigned>((7 - (udhOctets * 8) % 7) % 7); }

std::string Pack(std::string_view septets, unsigned fillBits) {
  std::string text(septets);
  std::size_t bits = fillBits + 7 * text.size();
  // A CR the receiver would take for padding is sent twice, as GSM 03.38 says.
  if (bits % 8 == 0 && !text.empty() && static_cast<unsigned char>(text.back()) == kCr) {
    text.push_back(static_cast<char>(kCr));
    bits += 7;
  }
  const bool padWithCr = bits % 8 == 1;  // seven spare bits: they would read as "@"
  if (padWithCr) {
    text.push_back(static_cast<char>(kCr));
    bits += 7;
  }
  std::string out((bits + 7) / 8, '\0');
  std::size_t at = fillBits;
  for (unsigned char septet : text) {
    const unsigned v = septet & 0x7Fu;
    const std::size_t octet = at / 8, shift = at % 8;
    out[octet] = static_cast<char>(static_cast<unsigned char>(out[octet]) | (v << shift));
    if (shift > 1) out[octet + 1] = static_cast<char>(static_cast<unsigned char>(out[octet + 1]) | (v >> (8 - shift)));
    at += 7;
  }
  return out;
}

std::string Unpack(std::string_view octets, unsigned fillBits) {
  const std::size_t bits = octets.size() * 8;
  if (bits <= fillBits) return {};
  std::size_t count = (bits - fillBits) / 7;
  std::string out(count, '\0');
  const auto* u = reinterpret_cast<const unsigned char*>(octets.data());
  std::size_t at = fillBits;
  for (std::size_t i = 0; i < count; ++i, at += 7) {
    const std::size_t octet = at / 8, shift = at % 8;
    unsigned v = u[octet] >> shift;
    if (shift > 1) v |= static_cast<unsigned>(u[octet + 1]) << (8 - shift);
    out[i] = static_cast<char>(v & 0x7Fu);
  }
  if ((bits - fillBits) % 7 == 0 && count > 0 && static_cast<unsigned char>(out.back()) == kCr) out.pop_back();
  return out;
}

}  // namespace tavro::smpp::gsm
