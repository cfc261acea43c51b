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

enum class AnsiCodePage {
  Windows1252,  // default; the five bytes it leaves undefined map to C1 controls of the same value
  Iso8859_1,    // Latin-1
  Iso8859_15,   // Latin-9
};

// Selects the code page for the whole process. Call it before components are created.
void SetAnsiCodePage(AnsiCodePage page);
AnsiCodePage GetAnsiCodePage();

// "windows-1252"/"cp1252", "iso-8859-1"/"latin1", "iso-8859-15"/"latin9" (case-insensitive).
std::optional<AnsiCodePage> AnsiCodePageFromName(std::string_view name);
std::string_view AnsiCodePageName(AnsiCodePage page);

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

// The code page in effect, for a driver library that links its own copy of this layer and
// looks the host's choice up with dlsym(RTLD_DEFAULT, ...): 0 Windows-1252, 1 ISO-8859-1,
// 2 ISO-8859-15.
extern "C" int tavro_ansi_code_page(void);
