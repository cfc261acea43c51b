/*
 * Compares the keys that MessageIdKeySet, MessageIdKeys and NormaliseMessageId derive from a
 * message id with those of a simple reference, for hand-picked edge cases and 20000 generated ids.
 * The keys are the normalised id, followed by its value reread from hex to decimal and from
 * decimal to hex. A second test checks that copied sets outlive their source.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "smpp/Receipt.h"

namespace tavro::smpp {
namespace {

// The keys worked out the plain way, with std::from_chars / std::to_chars.
std::vector<std::string> Reference(std::string id) {
  const auto first = id.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  id = id.substr(first, id.find_last_not_of(" \t") - first + 1);
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto nonZero = id.find_first_not_of('0');
  // An id of zeros alone keeps its last one, so "000" becomes "0" and not an empty key.
  id.erase(0, nonZero == std::string::npos ? id.size() - 1 : nonZero);
  std::vector<std::string> keys{id};
  auto reread = [&](int from, int to) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v, from);
    // The whole id must be a number that fits 64 bits, or no key is added: "18446744073709551616"
    // is one too large as decimal and far too large as hex.
    if (ec != std::errc() || end != id.data() + id.size()) return;
    char buf[24];
    const std::string key(buf, std::to_chars(buf, buf + sizeof buf, v, to).ptr);
    // A single digit such as "7" reads the same both ways and so gives just one key.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  // The order counts, since the lists are compared in order: "0010" gives "10", then "16", then
  // "a".
  reread(16, 10);
  reread(10, 16);
  return keys;
}

std::vector<std::string> Keys(const MessageIdKeySet& set) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < set.size(); ++i) keys.emplace_back(set[i]);
  return keys;
}

TEST(MessageIdKeySet, GivesTheKeysOfThePlainReading) {
  std::vector<std::string> ids = {
      "",
      " ",
      "0",
      "000",
      "7",
      " 7\t",
      "00AB",
      "0010",
      "3C1F0A",
      "3940106",
      "msg-id_7",
      "MSG-ID_7",
      "ffffffffffffffff",
      "10000000000000000",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "000000000000000000000000018446744073709551615",
      std::string(20, '9'),
      std::string(21, '1'),
      std::string(64, 'F'),
      std::string(96, 'a'),
      std::string(97, 'B'),
      "0" + std::string(96, 'c'),
      std::string(300, 'x') + "Z",
      std::string("a\0b", 3),
  };
  // A fixed seed makes a failing id come up again on the next run.
  std::mt19937 rng(12345);
  const std::string alphabet = "000123456789abcdefABCDEFxz- \t";
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 25, past the 20 digits of the largest 64-bit decimal.
    std::string id(rng() % 26, ' ');
    for (char& c : id) c = alphabet[rng() % alphabet.size()];
    ids.push_back(id);
  }
  for (const std::string& id : ids) {
    const std::vector<std::string> expected = Reference(id);
    const MessageIdKeySet set(id);
    ASSERT_EQ(Keys(set), expected) << "'" << id << "'";
    ASSERT_EQ(MessageIdKeys(id), expected) << "'" << id << "'";
    ASSERT_EQ(set.empty(), expected.empty());
    for (const std::string& key : expected) ASSERT_TRUE(set.Contains(key)) << key;
    // No id here contains "#", so this can never be a key.
    ASSERT_FALSE(set.Contains(id + "#"));
    // Filled beforehand to show that old content is replaced, even when a blank id leaves nothing
    // to write.
    std::string normalised = "left over";
    NormaliseMessageId(id, normalised);
    ASSERT_EQ(normalised, expected.empty() ? std::string() : expected[0]) << "'" << id << "'";
  }
}

TEST(MessageIdKeySet, CopiesKeepTheirOwnKeys) {
  for (const std::string& id : {std::string("00AB"), std::string(40, 'D'), std::string(150, 'e')}) {
    auto original = std::make_unique<MessageIdKeySet>(id);
    const MessageIdKeySet copy = *original;
    MessageIdKeySet assigned;
    assigned = *original;
    const std::vector<std::string> expected = Keys(*original);
    original.reset();  // the copies must not point into it
    EXPECT_EQ(Keys(copy), expected) << id;
    EXPECT_EQ(Keys(assigned), expected) << id;
  }
}

}  // namespace
}  // namespace tavro::smpp
