// Message ids as correlation keys that survive a change of base or added leading zeros.
#include <charconv>
#include <cstdint>
#include <optional>

#include "hex/Hex.h"
#include "smpp/Receipt.h"

namespace tavro::smpp {
namespace {

// The id's value read as hexadecimal and as decimal, where its digits allow and it fits in 64
// bits. One pass, and no division: a receipt is looked up under both readings.
struct Values {
  std::optional<std::uint64_t> hex;
  std::optional<std::uint64_t> dec;
};

Values Parse(std::string_view digits) {
  std::uint64_t hex = 0, dec = 0;
  bool hexOk = digits.size() <= 16;  // 16 hex digits always fit; 17 never do without a leading zero
  bool decOk = true;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
      decOk = false;
    } else {
      return {};
    }
    hex = hex << 4 | d;
    if (decOk && (__builtin_mul_overflow(dec, 10u, &dec) || __builtin_add_overflow(dec, d, &dec))) decOk = false;
  }
  Values v;
  if (hexOk) v.hex = hex;
  if (decOk) v.dec = dec;
  return v;
}

constexpr std::size_t kMaxDigits = 20;  // UINT64_MAX in decimal

// The id without blanks around it and without leading zeros ("000" keeps its last one); still
// in the case it was written in.
std::string_view Trimmed(std::string_view id) {
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (id.empty()) return id;
  const std::size_t nonZero = id.find_first_not_of('0');
  id.remove_prefix(nonZero == std::string_view::npos ? id.size() - 1 : nonZero);
  return id;
}

char Lower(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

}  // namespace

void NormaliseMessageId(std::string_view id, std::string& out) {
  id = Trimmed(id);
  out.resize(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) out[i] = Lower(id[i]);
}

MessageIdKeySet::MessageIdKeySet(std::string_view id) {
  id = Trimmed(id);
  if (id.empty()) return;

  // A normalised id longer than 20 digits reads in neither base, so it is the only key and may
  // use the whole inline buffer; only an id longer than that needs the heap.
  char* norm = inline_;
  if (id.size() > kInline) {
    long_.resize(id.size());
    norm = long_.data();
  }
  for (std::size_t i = 0; i < id.size(); ++i) norm[i] = Lower(id[i]);
  length_[0] = static_cast<std::uint32_t>(id.size());
  count_ = 1;
  if (id.size() > kMaxDigits) return;

  const Values values = Parse(std::string_view(norm, id.size()));
  auto add = [this](std::uint64_t value, bool inHex) {
    const std::uint32_t at = start_[count_ - 1] + length_[count_ - 1];
    char* out = inline_ + at;
    char* const end =
        inHex ? hex::WriteNumber(out, value, 1, hex::Case::Lower) : std::to_chars(out, out + kMaxDigits, value).ptr;
    const auto n = static_cast<std::uint32_t>(end - out);
    const std::string_view key(out, n);
    if (Contains(key)) return;
    start_[count_] = at;
    length_[count_] = n;
    ++count_;
  };
  if (values.hex) add(*values.hex, false);  // the hex reading, written in decimal
  if (values.dec) add(*values.dec, true);
}

bool MessageIdKeySet::Contains(std::string_view key) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if ((*this)[i] == key) return true;
  }
  return false;
}

std::vector<std::string> MessageIdKeys(std::string_view id) {
  const MessageIdKeySet set(id);
  std::vector<std::string> keys;
  keys.reserve(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) keys.emplace_back(set[i]);
  return keys;
}

}  // namespace tavro::smpp
