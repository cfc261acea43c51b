#include "driver/HostCodePage.h"

#include "platform/AnsiCodePage.h"
#include "tavroclient.h"

// Weak: null in a process whose host does not define it. Being referred to from this library
// is what makes a program linked with it export its definition.
extern "C" __attribute__((weak)) int tavro_ansi_code_page(void);

namespace tavro::driver {

void ApplyHostCodePage() {
  AnsiCodePage page = AnsiCodePage::Windows1252;
  if (tavro_ansi_code_page != nullptr) {
    page = AnsiCodePageFromNumber(tavro_ansi_code_page()).value_or(AnsiCodePage::Windows1252);
  }
  // Only a real change writes: the I/O thread may be converting text with the current page.
  if (GetAnsiCodePage() != page) SetAnsiCodePage(page);
}

}  // namespace tavro::driver
