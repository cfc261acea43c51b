// The process's ANSI code page: Linux has none, so the platform layer keeps one.
//
// Windows-1252 unless the host picks another single-byte code page before it creates
// components. Every byte maps to exactly one UTF-16 code unit, so a round trip of any byte
// string is lossless; characters that the code page cannot hold become '?' (one for a
// surrogate pair, so the ANSI text may be shorter than the wide one).
#pragma once

#include <optional>
#include <string_view>

#include "platform/Strings.h"

namespace tavro {

// The numbers are fixed: they are the TAVRO_CODE_PAGE_ values through which the driver learns
// the host's choice (tavro_ansi_code_page in tavroclient.h).
enum class AnsiCodePage {
  Windows1252 = 0,   // default; the five bytes it leaves undefined map to C1 controls of the same value
  Iso8859_1 = 1,     // Latin-1
  Iso8859_15 = 2,    // Latin-9
  Windows874 = 3,    // Thai
  Windows1250 = 4,   // Central European
  Windows1251 = 5,   // Cyrillic
  Windows1253 = 6,   // Greek
  Windows1254 = 7,   // Turkish
  Windows1255 = 8,   // Hebrew
  Windows1256 = 9,   // Arabic
  Windows1257 = 10,  // Baltic
  Windows1258 = 11,  // Vietnamese
};

// Selects the code page for the whole process. Call it before components are created.
void SetAnsiCodePage(AnsiCodePage page);
AnsiCodePage GetAnsiCodePage();

// "windows-NNN" or "cpNNN" for the Windows code pages (874, 1250 to 1258), "iso-8859-1" or
// "latin1", "iso-8859-15" or "latin9"; case-insensitive.
std::optional<AnsiCodePage> AnsiCodePageFromName(std::string_view name);
// The first of those names.
std::string_view AnsiCodePageName(AnsiCodePage page);
// The code page of such a number, or std::nullopt for one we do not have.
std::optional<AnsiCodePage> AnsiCodePageFromNumber(int number);

// Bytes that a code page leaves undefined stand for the code unit of the same value, both ways,
// as Windows-1252's five do. Combining marks (Windows-1255, Windows-1258) are characters of their
// own: nothing is composed or decomposed.
WideString AnsiToWide(const AnsiString& text);
AnsiString WideToAnsi(const WideString& text);

// One byte / one code unit, for hot loops that convert character by character.
char16_t AnsiCharToWide(unsigned char c);
// The byte for a code unit, or std::nullopt when the code page cannot hold it.
std::optional<unsigned char> WideCharToAnsi(char16_t c);

// UTF-8 <-> UTF-16 for terminal hosts; invalid UTF-8 becomes U+FFFD, a lone surrogate U+FFFD.
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(const WideString& text);

}  // namespace tavro
