// Restores the process's ANSI code page after a test that changes it.
#pragma once

#include "platform/AnsiCodePage.h"

namespace tavro::test {

class CodePageGuard {
 public:
  CodePageGuard() : saved_(GetAnsiCodePage()) {}
  ~CodePageGuard() { SetAnsiCodePage(saved_); }
  CodePageGuard(const CodePageGuard&) = delete;
  CodePageGuard& operator=(const CodePageGuard&) = delete;

 private:
  AnsiCodePage saved_;
};

}  // namespace tavro::test
