// The messages both end-to-end runs send, so the component and the raw client move the same
// bytes: one SMS each (GSM 7-bit, under 160 characters), numbered so that no two are alike.
#pragma once

#include <cstddef>
#include <string>

namespace tavro::bench {

inline constexpr char kBenchOriginator[] = "+19995550103";
// An ordinary number: the engine accepts it and sends receipts, and it belongs to no account.
inline constexpr char kBenchRecipient[] = "+15550100001";

inline std::u16string BenchText(std::size_t index) {
  std::u16string text = u"Benchmark message ";
  for (const char c : std::to_string(index)) text.push_back(static_cast<char16_t>(c));
  text += u": the quick brown fox jumps over the lazy dog.";
  return text;
}

}  // namespace tavro::bench
