// Text that came from the network, made safe to print on a terminal.
#pragma once

#include "platform/Strings.h"

namespace tavro::cli {

// Control characters (C0 but TAB and LF, DEL, and C1: U+0080..U+009F) become visible escapes
// such as \x1B, so that a message cannot retitle, clear or ring the terminal; so do the
// bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), as \u202E,
// so that a message cannot show its text, or a number in it, reversed on a terminal that lays
// out right-to-left text. A line break (LF, or CR LF) stays a line break, and the line after it
// is indented, so that no text can pass for a line of its own. Everything else is kept as it is.
WideString TerminalText(const WideString& text);

}  // namespace tavro::cli
