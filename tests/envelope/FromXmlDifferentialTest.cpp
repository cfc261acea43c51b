// FromXML reads all twelve elements in one walk over the text; ExtractTagValue reads one element
// with the plain search. Over many generated and mutated envelopes (tags missing, doubled,
// swapped, cut, nested, closing before opening) both must agree on every field, and on the
// RetryCount failure and what was stored before it.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

constexpr std::array<std::string_view, 14> kNames = {
    "MessageType", "Owner",      "Id",      "CallbackId", "Originator", "Recepient", "Subject",
    "Message",     "RetryCount", "History", "Status",     "Operator",   "Filename",  "Envelope",
};

// Field values that look like the markup around them.
constexpr std::array<std::string_view, 16> kValues = {
    "",       "x",      "+4179123", "<",   ">",    "</",  "<Id>", "</Message>",
    "&amp;<", "\r\n\t", "6",        "-12", "0x1F", "abc", "Mess", "<Message",
};

// Tag fragments a mutation inserts: whole tags, near-misses and pieces.
constexpr std::array<std::string_view, 14> kFragments = {
    "<",          "</",   ">",     "<Message>",    "</Message>",    "<MessageType>",
    "</Id>",      "<Id>", "<Ids>", "<RetryCount>", "</RetryCount>", "<Mess",
    "</Operator", "<O>",
};

struct Expected {
  std::array<AnsiString, 12> text;  // the fields in FromXML's order, RetryCount's slot unused
  bool retryOk = true;
  AnsiString retryError;
  std::int32_t retry = 0;
};

// What FromXML must produce, read element by element with ExtractTagValue.
Expected Reference(const AnsiString& text) {
  Expected e;
  for (std::size_t f = 0; f < 12; ++f) {
    if (f != 8) e.text[f] = ExtractTagValue(AnsiString(kNames[f]), text);
  }
  if (e.text[0].empty()) e.text[0] = "GSMSMS";
  try {
    e.retry = StrToInt(ExtractTagValue("RetryCount", text));
  } catch (const EConvertError& error) {
    e.retryOk = false;
    e.retryError = error.what();
  }
  return e;
}

void ExpectSame(const AnsiString& text, std::size_t round) {
  SCOPED_TRACE("round " + std::to_string(round) + ", text: " + text);
  const Expected want = Reference(text);
  TEnvelope got("before");
  got.History = "before";
  got.Status = "before";
  got.Operator = "before";
  bool ok = true;
  AnsiString error;
  try {
    got.FromXML(text);
  } catch (const EConvertError& e) {
    ok = false;
    error = e.what();
  }
  ASSERT_EQ(ok, want.retryOk);
  EXPECT_EQ(got.MessageType(), want.text[0]);
  EXPECT_EQ(got.Owner, want.text[1]);
  EXPECT_EQ(got.Id, want.text[2]);
  EXPECT_EQ(got.CallbackId, want.text[3]);
  EXPECT_EQ(got.Originator, want.text[4]);
  EXPECT_EQ(got.Recepient, want.text[5]);
  EXPECT_EQ(got.Subject, want.text[6]);
  EXPECT_EQ(got.Message, want.text[7]);
  if (ok) {
    EXPECT_EQ(got.RetryCount, want.retry);
    EXPECT_EQ(got.History, want.text[9]);
    EXPECT_EQ(got.Status, want.text[10]);
    EXPECT_EQ(got.Operator, want.text[11]);
  } else {
    // The fields after RetryCount keep what they held.
    EXPECT_EQ(error, want.retryError);
    EXPECT_EQ(got.History, "before");
    EXPECT_EQ(got.Status, "before");
    EXPECT_EQ(got.Operator, "before");
  }
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  AnsiString Envelope() {
    TEnvelope e("owner");
    e.SetMessageType(AnsiString(kValues[Below(kValues.size())]));
    e.Owner = kValues[Below(kValues.size())];
    e.CallbackId = kValues[Below(kValues.size())];
    e.Originator = kValues[Below(kValues.size())];
    e.Recepient = kValues[Below(kValues.size())];
    e.Subject = kValues[Below(kValues.size())];
    e.History = kValues[Below(kValues.size())];
    e.Status = kValues[Below(kValues.size())];
    e.Operator = kValues[Below(kValues.size())];
    e.Message = kValues[Below(kValues.size())];
    e.RetryCount = static_cast<std::int32_t>(Below(20)) - 5;
    return e.ToXML();
  }

  // One to four edits: cut a range, copy a range elsewhere, insert a fragment, swap two
  // halves, truncate, or replace a byte.
  AnsiString Mutate(AnsiString text) {
    const std::size_t edits = 1 + Below(4);
    for (std::size_t k = 0; k < edits; ++k) {
      const std::size_t at = text.empty() ? 0 : Below(text.size() + 1);
      switch (Below(6)) {
        case 0:
          text.erase(at, Below(40));
          break;
        case 1: {
          const AnsiString piece = text.substr(text.empty() ? 0 : Below(text.size() + 1), Below(60));
          text.insert(text.empty() ? 0 : Below(text.size() + 1), piece);
          break;
        }
        case 2:
          text.insert(at, kFragments[Below(kFragments.size())]);
          break;
        case 3:
          text = text.substr(at) + text.substr(0, at);
          break;
        case 4:
          text.resize(at);
          break;
        default:
          if (!text.empty()) text[Below(text.size())] = "<>/MIe"[Below(6)];
          break;
      }
    }
    return text;
  }

  // Tags of random names in random order, some unclosed, with values from the table.
  AnsiString Soup() {
    AnsiString text;
    const std::size_t pieces = Below(30);
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::string_view name = kNames[Below(kNames.size())];
      switch (Below(3)) {
        case 0:
          text.append("<").append(name).append(">");
          break;
        case 1:
          text.append("</").append(name).append(">");
          break;
        default:
          text.append(kValues[Below(kValues.size())]);
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

TEST(FromXmlDifferential, WellFormedEnvelopes) {
  Generator g(1);
  for (std::size_t round = 0; round < 2000; ++round) ExpectSame(g.Envelope(), round);
}

TEST(FromXmlDifferential, MutatedEnvelopes) {
  Generator g(2);
  for (std::size_t round = 0; round < 20000; ++round) ExpectSame(g.Mutate(g.Envelope()), round);
}

TEST(FromXmlDifferential, TagSoup) {
  Generator g(3);
  for (std::size_t round = 0; round < 20000; ++round) ExpectSame(g.Soup(), round);
}

TEST(FromXmlDifferential, HandPickedShapes) {
  const std::array<AnsiString, 12> cases = {
      "",
      "<Message>",
      "</Message><Message>a</Message>",
      "<Message>a<Message>b</Message>c</Message>",
      "<MessageType>t</MessageType><Message>m</Message>",
      "<Message>m</Message><MessageType>t</MessageType>",
      "xxxxxxxxxabc</Message>",  // no opening tag: the value starts at the 9th character
      "<Id><Id>1</Id></Id>",
      "<RetryCount>7</RetryCount><RetryCount>x</RetryCount>",
      "<Message>a</Messag</Message>",
      "<Ow<Owner>o</Owner>",
      "<Status>s</Status></Status>",
  };
  for (std::size_t i = 0; i < cases.size(); ++i) ExpectSame(cases[i], i);
}

}  // namespace
}  // namespace tavro
