// QString is UTF-16, like the system's WideString: conversions without loss either way.
#pragma once

#include <QString>

#include "platform/Strings.h"

namespace tavro {

inline QString ToQString(const WideString& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline WideString ToWideString(const QString& text) {
  return WideString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace tavro
