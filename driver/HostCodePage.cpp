#include "driver/HostCodePage.h"

#include <dlfcn.h>

#include "platform/AnsiCodePage.h"

namespace tavro::driver {

void ApplyHostCodePage() {
  using Lookup = int (*)();
  AnsiCodePage page = AnsiCodePage::Windows1252;
  if (void* symbol = dlsym(RTLD_DEFAULT, "tavro_ansi_code_page")) {
    page = AnsiCodePageFromNumber(reinterpret_cast<Lookup>(symbol)()).value_or(AnsiCodePage::Windows1252);
  }
  // Only a real change writes: the I/O thread may be converting text with the current page.
  if (GetAnsiCodePage() != page) SetAnsiCodePage(page);
}

}  // namespace tavro::driver
