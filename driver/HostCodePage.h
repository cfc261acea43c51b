// The host's ANSI code page. The driver library links its own copy of the platform layer, so
// it looks up the host's choice and applies it to that copy.
#pragma once

namespace tavro::driver {

// Asks the host's tavro_ansi_code_page (tavroclient.h) and selects its code page in this copy
// of the platform layer; Windows-1252 when the host does not define it.
void ApplyHostCodePage();

}  // namespace tavro::driver
