// Hand-assembled PDU bytes, so tests can state exactly what the wire carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::smpp::test {

inline void PutU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// A PDU with the given header and body; command_length is the real size unless given.
inline std::string RawPdu(std::uint32_t id, std::uint32_t status, std::uint32_t seq, std::string_view body,
                          std::int64_t length = -1) {
  std::string out;
  PutU32(out, length < 0 ? static_cast<std::uint32_t>(16 + body.size()) : static_cast<std::uint32_t>(length));
  PutU32(out, id);
  PutU32(out, status);
  PutU32(out, seq);
  out.append(body);
  return out;
}

// A C-octet string: the text and its NUL.
inline std::string Cstr(std::string_view s) { return std::string(s) + '\0'; }

// A literal with every octet it spells, embedded NULs included: S("\x00" "a") is two octets.
template <std::size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

}  // namespace tavro::smpp::test
