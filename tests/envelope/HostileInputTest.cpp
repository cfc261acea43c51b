// Envelope texts that are huge, hold NUL bytes or every byte value: read without loss, crash
// or reading out of bounds.
#include <gtest/gtest.h>

#include <string>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

using namespace std::string_literals;

constexpr std::size_t kHuge = 10 * 1024 * 1024;

AnsiString AllBytes() {
  AnsiString all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  return all;
}

TEST(EnvelopeHostileInput, HugeMessageIsReadWhole) {
  TEnvelope src("o");
  src.Message.assign(kHuge, 'm');
  src.Message[kHuge / 2] = '\0';
  TEnvelope dst("x");
  dst.FromXML(src.ToXML());
  EXPECT_EQ(dst.Message.size(), kHuge);
  EXPECT_EQ(dst.Message, src.Message);
  EXPECT_EQ(dst.Operator, "");
  EXPECT_EQ(dst.RetryCount, 6);
}

TEST(EnvelopeHostileInput, HugeTextWithoutTagsFailsOnlyOnRetryCount) {
  const AnsiString junk(kHuge, '<');
  TEnvelope env("o");
  EXPECT_THROW(env.FromXML(junk), EConvertError);
  EXPECT_EQ(env.Owner, "");
  EXPECT_EQ(env.Message, "");
  EXPECT_EQ(ExtractTagValue("Message", junk), "");

  // An opening tag at the very end, and a huge element without its closing tag.
  EXPECT_EQ(ExtractTagValue("Id", AnsiString(kHuge, 'a') + "<Id>"), "");
  EXPECT_EQ(ExtractTagValue("Id", "<Id>" + AnsiString(kHuge, 'a')), "");
  EXPECT_EQ(ExtractTagValue("Id", AnsiString(kHuge, 'a') + "</Id>").size(), kHuge - 3);
}

TEST(EnvelopeHostileInput, NulBytesAreOrdinaryCharacters) {
  const AnsiString text =
      "\0<Owner>a\0b</Owner>\0<Id>\0</Id><Message>\0<Message>x</Message><RetryCount>7</RetryCount>"
      "<Status>s\0</Status>"s;
  TEnvelope env("o");
  env.FromXML(text);
  EXPECT_EQ(env.Owner, "a\0b"s);
  EXPECT_EQ(env.Id, "\0"s);
  EXPECT_EQ(env.Message, "\0<Message>x"s);
  EXPECT_EQ(env.RetryCount, 7);
  EXPECT_EQ(env.Status, "s\0"s);

  // A tag broken by a NUL is not the tag.
  EXPECT_EQ(ExtractTagValue("Id", "<I\0d>5</Id>"s), "d>5"s);
  EXPECT_EQ(ExtractTagValue("I\0d"s, "<I\0d>5</I\0d>"s), "5");
  EXPECT_THROW(env.FromXML("<RetryCount>1\0</RetryCount>"s), EConvertError);
}

TEST(EnvelopeHostileInput, EveryByteValueSurvivesARoundTrip) {
  // Every byte except the five escaped ones comes back as it was written.
  AnsiString bytes;
  for (const char c : AllBytes()) {
    if (AnsiString("&<>'\"").find(c) == AnsiString::npos) bytes.push_back(c);
  }
  TEnvelope src("o");
  src.Owner = bytes;
  src.Message = bytes + bytes;
  src.Operator = bytes;
  TEnvelope dst("x");
  dst.FromXML(src.ToXML());
  EXPECT_EQ(dst.Owner, bytes);
  EXPECT_EQ(dst.Message, bytes + bytes);
  EXPECT_EQ(dst.Operator, bytes);

  // And every byte as the whole text, or inside a RetryCount, reads without harm.
  for (const char c : AllBytes()) {
    const AnsiString one(1, c);
    EXPECT_EQ(ExtractTagValue("Id", one), "");
    EXPECT_EQ(DropLeft(one, 1), "");
    if (c < '0' || c > '9') {
      EXPECT_THROW(StrToInt(one), EConvertError) << static_cast<int>(c);
    }
  }
  TEnvelope env("o");
  EXPECT_THROW(env.FromXML(AllBytes()), EConvertError);
}

}  // namespace
}  // namespace tavro
