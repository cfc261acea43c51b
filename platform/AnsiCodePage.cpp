#include "platform/AnsiCodePage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "platform/AnsiCodePageTables.h"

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

constexpr CodePageTables BuildTables(const codepage::HighHalf& high) {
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
    if (t.pages[t.pageOf[hi]][u & 0xFF] != 0) throw std::logic_error("two bytes map to one code unit");
    t.pages[t.pageOf[hi]][u & 0xFF] = static_cast<std::uint8_t>(b);
  }
  return t;
}

struct CodePage {
  std::string_view name;   // what AnsiCodePageName gives
  std::string_view alias;  // also taken by AnsiCodePageFromName
  CodePageTables tables;
};

// In the order of the enumeration's numbers.
constexpr CodePage kCodePages[] = {
    {"windows-1252", "cp1252", BuildTables(codepage::kWindows1252)},
    {"iso-8859-1", "latin1", BuildTables(codepage::kIso8859_1)},
    {"iso-8859-15", "latin9", BuildTables(codepage::kIso8859_15)},
    {"windows-874", "cp874", BuildTables(codepage::kWindows874)},
    {"windows-1250", "cp1250", BuildTables(codepage::kWindows1250)},
    {"windows-1251", "cp1251", BuildTables(codepage::kWindows1251)},
    {"windows-1253", "cp1253", BuildTables(codepage::kWindows1253)},
    {"windows-1254", "cp1254", BuildTables(codepage::kWindows1254)},
    {"windows-1255", "cp1255", BuildTables(codepage::kWindows1255)},
    {"windows-1256", "cp1256", BuildTables(codepage::kWindows1256)},
    {"windows-1257", "cp1257", BuildTables(codepage::kWindows1257)},
    {"windows-1258", "cp1258", BuildTables(codepage::kWindows1258)},
};
constexpr int kCodePageCount = static_cast<int>(std::size(kCodePages));
static_assert(static_cast<int>(AnsiCodePage::Windows1258) == kCodePageCount - 1);

std::atomic<int> currentPage{static_cast<int>(AnsiCodePage::Windows1252)};

const CodePage& Entry(AnsiCodePage page) { return kCodePages[static_cast<int>(page)]; }

const CodePageTables& CurrentTables() { return Entry(GetAnsiCodePage()).tables; }

// 0 when the code page has no byte for c (c >= 0x80).
inline std::uint8_t ReverseLookup(const CodePageTables& t, char16_t c) { return t.pages[t.pageOf[c >> 8]][c & 0xFF]; }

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
  // Anything else is not a code page we have: keep the current one.
  if (AnsiCodePageFromNumber(static_cast<int>(page))) {
    currentPage.store(static_cast<int>(page), std::memory_order_release);
  }
}

AnsiCodePage GetAnsiCodePage() { return static_cast<AnsiCodePage>(currentPage.load(std::memory_order_acquire)); }

std::optional<AnsiCodePage> AnsiCodePageFromNumber(int number) {
  if (number < 0 || number >= kCodePageCount) return std::nullopt;
  return static_cast<AnsiCodePage>(number);
}

std::optional<AnsiCodePage> AnsiCodePageFromName(std::string_view name) {
  for (int i = 0; i < kCodePageCount; ++i) {
    const CodePage& page = kCodePages[i];
    if (EqualsIgnoringAsciiCase(page.name, name) || EqualsIgnoringAsciiCase(page.alias, name)) {
      return static_cast<AnsiCodePage>(i);
    }
  }
  return std::nullopt;
}

std::string_view AnsiCodePageName(AnsiCodePage page) { return Entry(page).name; }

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
