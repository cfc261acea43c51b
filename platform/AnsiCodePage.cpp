#include "platform/AnsiCodePage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace tavro {
namespace {

// A single-byte code page: the code unit of every byte, and the reverse map as a two-level
// table (high byte of the code unit -> page of 256 bytes). Entry 0 of the reverse map means
// "not in this code page": no byte above 0x7F maps to U+0000, and 0x00-0x7F are ASCII in every
// code page we offer, so they never need the table.
struct CodePageTables {
  static constexpr std::size_t kMaxPages = 8;  // page 0 is the empty one

  std::array<char16_t, 256> toWide{};
  std::array<std::uint8_t, 256> pageOf{};
  std::array<std::array<std::uint8_t, 256>, kMaxPages> pages{};
};

using HighHalf = std::array<char16_t, 128>;

constexpr CodePageTables BuildTables(const HighHalf& high) {
  CodePageTables t{};
  for (unsigned b = 0; b < 0x80; ++b) t.toWide[b] = static_cast<char16_t>(b);
  std::size_t used = 1;
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const char16_t u = high[b - 0x80];
    if (u < 0x80) throw std::logic_error("a high byte maps into ASCII");  // fails the constant evaluation
    t.toWide[b] = u;
    const unsigned hi = u >> 8;
    if (t.pageOf[hi] == 0) {
      if (used == CodePageTables::kMaxPages) throw std::logic_error("too many reverse pages");
      t.pageOf[hi] = static_cast<std::uint8_t>(used++);
    }
    t.pages[t.pageOf[hi]][u & 0xFF] = static_cast<std::uint8_t>(b);
  }
  return t;
}

constexpr HighHalf Latin1High() {
  HighHalf h{};
  for (unsigned i = 0; i < 128; ++i) h[i] = static_cast<char16_t>(0x80 + i);
  return h;
}

constexpr HighHalf Windows1252High() {
  HighHalf h = Latin1High();
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined in Windows-1252: they keep their C1 value,
  // so every byte survives a round trip.
  constexpr char16_t k80to9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  for (unsigned i = 0; i < 32; ++i) h[i] = k80to9F[i];
  return h;
}

constexpr HighHalf Iso8859_15High() {
  HighHalf h = Latin1High();
  h[0xA4 - 0x80] = 0x20AC;
  h[0xA6 - 0x80] = 0x0160;
  h[0xA8 - 0x80] = 0x0161;
  h[0xB4 - 0x80] = 0x017D;
  h[0xB8 - 0x80] = 0x017E;
  h[0xBC - 0x80] = 0x0152;
  h[0xBD - 0x80] = 0x0153;
  h[0xBE - 0x80] = 0x0178;
  return h;
}

constexpr CodePageTables kWindows1252 = BuildTables(Windows1252High());
constexpr CodePageTables kIso8859_1 = BuildTables(Latin1High());
constexpr CodePageTables kIso8859_15 = BuildTables(Iso8859_15High());

std::atomic<int> currentPage{static_cast<int>(AnsiCodePage::Windows1252)};

const CodePageTables& Tables(AnsiCodePage page) {
  switch (page) {
    case AnsiCodePage::Iso8859_1:
      return kIso8859_1;
    case AnsiCodePage::Iso8859_15:
      return kIso8859_15;
    case AnsiCodePage::Windows1252:
      break;
  }
  return kWindows1252;
}

const CodePageTables& CurrentTables() { return Tables(GetAnsiCodePage()); }

// 0 when the code page has no byte for c (c >= 0x80).
inline std::uint8_t ReverseLookup(const CodePageTables& t, char16_t c) {
  return t.pages[t.pageOf[c >> 8]][c & 0xFF];
}

inline bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

void SetAnsiCodePage(AnsiCodePage page) {
  switch (page) {
    case AnsiCodePage::Windows1252:
    case AnsiCodePage::Iso8859_1:
    case AnsiCodePage::Iso8859_15:
      currentPage.store(static_cast<int>(page), std::memory_order_release);
      break;  // anything else is not a code page we have: keep the current one
  }
}

AnsiCodePage GetAnsiCodePage() { return static_cast<AnsiCodePage>(currentPage.load(std::memory_order_acquire)); }

std::optional<AnsiCodePage> AnsiCodePageFromName(std::string_view name) {
  struct Alias {
    std::string_view name;
    AnsiCodePage page;
  };
  static constexpr Alias kAliases[] = {
      {"windows-1252", AnsiCodePage::Windows1252}, {"cp1252", AnsiCodePage::Windows1252},
      {"iso-8859-1", AnsiCodePage::Iso8859_1},     {"latin1", AnsiCodePage::Iso8859_1},
      {"iso-8859-15", AnsiCodePage::Iso8859_15},   {"latin9", AnsiCodePage::Iso8859_15},
  };
  for (const Alias& alias : kAliases) {
    if (EqualsIgnoringAsciiCase(alias.name, name)) return alias.page;
  }
  return std::nullopt;
}

std::string_view AnsiCodePageName(AnsiCodePage page) {
  switch (page) {
    case AnsiCodePage::Iso8859_1:
      return "iso-8859-1";
    case AnsiCodePage::Iso8859_15:
      return "iso-8859-15";
    case AnsiCodePage::Windows1252:
      break;
  }
  return "windows-1252";
}

WideString AnsiToWide(const AnsiString& text) {
  const CodePageTables& t = CurrentTables();
  WideString out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = t.toWide[static_cast<unsigned char>(text[i])];
  return out;
}

AnsiString WideToAnsi(const WideString& text) {
  const CodePageTables& t = CurrentTables();
  AnsiString out(text.size(), '\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
      continue;
    }
    if (const std::uint8_t b = ReverseLookup(t, c); b != 0) {
      out[n++] = static_cast<char>(b);
      continue;
    }
    // A surrogate pair is one character the code page cannot hold: one '?', not two.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    out[n++] = '?';
  }
  out.resize(n);
  return out;
}

char16_t AnsiCharToWide(unsigned char c) { return CurrentTables().toWide[c]; }

std::optional<unsigned char> WideCharToAnsi(char16_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (const std::uint8_t b = ReverseLookup(CurrentTables(), c); b != 0) return b;
  return std::nullopt;
}

WideString Utf8ToWide(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Well-formed sequences (Unicode table 3-7): the length, and the range of the second byte,
    // which rules out overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A broken sequence becomes one U+FFFD for its longest valid prefix; the byte that broke it
    // starts the next character.
    std::size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      const unsigned char c = byte(i + k);
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    i += k;
    if (k < length) {
      out.push_back(kReplacement);
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string WideToUtf8(const WideString& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
      cp = kReplacement;
    }
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace tavro

// Default visibility even in a library built with hidden symbols: the host executable exports
// it (see CMakeLists.txt), and the driver's copy of this layer finds it with dlsym.
extern "C" __attribute__((visibility("default"))) int tavro_ansi_code_page(void) {
  return static_cast<int>(tavro::GetAnsiCodePage());
}
