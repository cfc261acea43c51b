// The two text types of the system.
#pragma once

#include <string>

namespace tavro {

// 8-bit text in the process's ANSI code page (see AnsiCodePage.h).
using AnsiString = std::string;
// UTF-16 text.
using WideString = std::u16string;

}  // namespace tavro
