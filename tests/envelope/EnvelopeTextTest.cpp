// Writing and reading the envelope text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

using namespace std::string_literals;

// Pins down the exact text that ToXML produces, how FromXML reads it back, and which field
// FindUncarriedField reports. The table of string fields, kFields, is shared: the escaping test,
// the round trip and the self-reading test loop over it, so a new string field needs a row there.
// Writing escapes, but reading does not unescape, so a round trip returns the same value only for
// text without special characters. FromXML stores fields in a fixed order and throws at a bad
// RetryCount, and the failure tests check what was stored before that point. The last tests
// compare the append functions with ToXML.
TEST(EnvelopeConstruction, StartsWithTheDocumentedValues) {
  TEnvelope env("admin");
  EXPECT_EQ(env.MessageType(), "SMS:TEXT");
  EXPECT_EQ(env.Status, "idle");
  EXPECT_EQ(env.Owner, "admin");
  EXPECT_EQ(env.CallbackId, env.Id);
  EXPECT_EQ(env.RetryCount, 6);
  EXPECT_EQ(env.CreationDate, 0);
  for (const AnsiString* field :
       {&env.Message, &env.Recepient, &env.Subject, &env.History, &env.Operator, &env.Originator}) {
    EXPECT_TRUE(field->empty()) << *field;
  }
  // The Id is a plain decimal number below 9999999 without leading zeros.
  ASSERT_FALSE(env.Id.empty());
  // Parsing and printing again drops leading zeros, so "007" would come back as "7" and differ.
  EXPECT_EQ(env.Id, std::to_string(std::stol(env.Id)));
  EXPECT_LT(std::stol(env.Id), 9999999);

  TEnvelope anonymous("");
  EXPECT_EQ(anonymous.Owner, "");

  // One to be read draws no Id; the rest is the same.
  const TEnvelope toRead = TEnvelope::ForReading("admin");
  EXPECT_EQ(toRead.Id, "");
  EXPECT_EQ(toRead.CallbackId, "");
  TEnvelope drawn("admin");
  // Both are cleared because the constructor put the drawn Id in CallbackId too; one left filled
  // would make the two texts differ.
  drawn.Id = drawn.CallbackId = "";
  EXPECT_EQ(toRead.ToXML(), drawn.ToXML());
}

TEST(EnvelopeToXML, FreshEnvelopeGivesTheExactLine) {
  TEnvelope env("admin");
  // The drawn Id differs from run to run, so it is fixed here. CallbackId has to be set
  // separately, since it keeps the drawn value when Id changes.
  env.Id = "5208734";
  env.CallbackId = "5208734";
  EXPECT_EQ(env.ToXML(),
            "<Envelope><Filename></Filename><MessageType>SMS:TEXT</MessageType><Owner>admin</Owner><Id>5208734</Id>"
            "<CallbackId>5208734</CallbackId><CreationDate>0</CreationDate><Originator></Originator>"
            "<Recepient></Recepient><Subject></Subject><RetryCount>6</RetryCount><History></History>"
            "<Status>idle</Status><Operator></Operator><Message></Message></Envelope>");
}

TEST(EnvelopeToXML, EscapesOwnerAndMessage) {
  TEnvelope env("R&D's");
  env.Message = "1 < 2";
  const AnsiString xml = env.ToXML();
  EXPECT_NE(xml.find("<Owner>R&amp;D&apos;s</Owner>"), AnsiString::npos) << xml;
  EXPECT_NE(xml.find("<Message>1 &lt; 2</Message>"), AnsiString::npos) << xml;
}

// Which fields go through the escaping and which are written as they are.
struct FieldCase {
  const char* element;
  AnsiString TEnvelope::*field;  // null for MessageType, which has a setter
  bool escaped;
};

// RetryCount and CreationDate have no row because they are integers, which the string member
// pointer cannot address; tests that need them check them separately.
const FieldCase kFields[] = {
    {"MessageType", nullptr, false},
    {"Owner", &TEnvelope::Owner, true},
    {"Id", &TEnvelope::Id, false},
    {"CallbackId", &TEnvelope::CallbackId, true},
    {"Originator", &TEnvelope::Originator, true},
    {"Recepient", &TEnvelope::Recepient, true},
    {"Subject", &TEnvelope::Subject, true},
    {"History", &TEnvelope::History, true},
    {"Status", &TEnvelope::Status, false},
    {"Operator", &TEnvelope::Operator, true},
    {"Message", &TEnvelope::Message, true},
};

TEST(EnvelopeToXML, EscapesExactlyTheEscapedFields) {
  // Holds each of the five special characters once, with letters between them, so a missed or
  // doubled replacement shows in the comparison.
  const AnsiString special = "a&b<c>d'e\"f";
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.element);
    TEnvelope env("o");
    if (c.field == nullptr) {
      env.SetMessageType(special);
    } else {
      env.*(c.field) = special;
    }
    // The s suffix makes the first operand a string; two plain char pointers could not be joined
    // with +.
    const AnsiString expected =
        "<"s + c.element + ">" + (c.escaped ? "a&amp;b&lt;c&gt;d&apos;e&quot;f" : special) + "</" + c.element + ">";
    EXPECT_NE(env.ToXML().find(expected), AnsiString::npos) << env.ToXML();
  }
}

TEST(EnvelopeToXML, WritesNumbersInDecimalAndKeepsLineBreaks) {
  TEnvelope env("o");
  // Written as a subtraction because 2147483648 does not fit in an int, so the minus sign would
  // apply to a wider type. The same holds for the 64-bit minimum below.
  env.RetryCount = -2147483647 - 1;
  env.CreationDate = -9223372036854775807LL - 1;
  env.Subject = "line1\r\nline2\t\x01\xE9";
  const AnsiString xml = env.ToXML();
  EXPECT_NE(xml.find("<RetryCount>-2147483648</RetryCount>"), AnsiString::npos);
  EXPECT_NE(xml.find("<CreationDate>-9223372036854775808</CreationDate>"), AnsiString::npos);
  // The control byte and the byte above 127 pass through unchanged, as do the line break and the
  // tab: only the five special characters are replaced.
  EXPECT_NE(xml.find("<Subject>line1\r\nline2\t\x01\xE9</Subject>"), AnsiString::npos);

  env.CreationDate = 9223372036854775807LL;
  EXPECT_NE(env.ToXML().find("<CreationDate>9223372036854775807</CreationDate>"), AnsiString::npos);
}

TEST(EnvelopeToXML, FilenameIsAlwaysEmptyAndNothingIsAddedAroundElements) {
  TEnvelope env("o");
  const AnsiString xml = env.ToXML();
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(xml.rfind("<Envelope><Filename></Filename><MessageType>", 0), 0u);
  // 21 is the length of the two closing tags: 10 for the Message tag and 11 for the Envelope tag.
  EXPECT_EQ(xml.substr(xml.size() - 21), "</Message></Envelope>");
  EXPECT_EQ(xml.find_first_of("\r\n "), AnsiString::npos);
}

TEST(EnvelopeSetMessageType, EmptyBecomesGSMSMSAnythingElseIsKept) {
  // A single blank or a single NUL is a value of length 1, so neither counts as empty. The s
  // suffix is needed for the NUL, as a plain literal would end there and give "".
  const std::pair<AnsiString, AnsiString> cases[] = {
      {"", "GSMSMS"}, {"GSMSMS", "GSMSMS"}, {"SMS:TEXT:UCS2", "SMS:TEXT:UCS2"}, {" ", " "}, {"\0"s, "\0"s},
  };
  for (const auto& [in, out] : cases) {
    TEnvelope env("o");
    env.SetMessageType(in);
    EXPECT_EQ(env.MessageType(), out) << "in: '" << in << "'";
  }
}

// Every field with a value of its own, none of them holding a special character.
void FillAll(TEnvelope& env) {
  env.SetMessageType("DELIVERYREPORT");
  env.Owner = "owner\x01\xFF";
  env.Id = "123";
  env.CallbackId = "456";
  env.Originator = "+4912345";
  env.Recepient = "+4967890";
  env.Subject = "subj\r\nline";
  // The s suffix keeps the bytes after the NUL, so the round trip also covers a value that a C
  // string would cut short.
  env.Message = "text with \0 nul"s;
  env.RetryCount = -17;
  env.History = "hist";
  env.Status = "sent";
  env.Operator = "op";
}

TEST(EnvelopeFromXML, RoundTripGivesBackEveryFieldButCreationDate) {
  TEnvelope src("x");
  FillAll(src);
  src.CreationDate = 77;

  TEnvelope dst("y");
  // Differs from the 77 in the text, so the 5 still found at the end shows that the element was
  // not read.
  dst.CreationDate = 5;
  dst.FromXML(src.ToXML());
  EXPECT_EQ(dst.MessageType(), src.MessageType());
  for (const FieldCase& c : kFields) {
    if (c.field != nullptr) {
      EXPECT_EQ(dst.*(c.field), src.*(c.field)) << c.element;
    }
  }
  EXPECT_EQ(dst.RetryCount, -17);
  EXPECT_EQ(dst.CreationDate, 5);
}

// Writing such a read envelope again would escape a second time: Owner "R&D" is read back as
// "R&amp;D", and its next text would hold "R&amp;amp;D".
TEST(EnvelopeFromXML, EscapedCharactersComeBackEscaped) {
  TEnvelope src("R&D");
  src.Message = "<b>";
  TEnvelope dst("");
  dst.FromXML(src.ToXML());
  EXPECT_EQ(dst.Owner, "R&amp;D");
  EXPECT_EQ(dst.Message, "&lt;b&gt;");
}

TEST(EnvelopeFromXML, EmptyEnvelopeFailsOnRetryCountAfterTheFirstEightFields) {
  TEnvelope env("o");
  FillAll(env);
  env.CreationDate = 99;
  try {
    env.FromXML("<Envelope></Envelope>");
    // FAIL leaves the test at once, so the checks after the catch block run only when the
    // exception was thrown.
    FAIL() << "expected EConvertError";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  // A missing element reads as empty, and an empty type turns into GSMSMS, just as in
  // SetMessageType.
  EXPECT_EQ(env.MessageType(), "GSMSMS");
  for (const AnsiString* field :
       {&env.Owner, &env.Id, &env.CallbackId, &env.Originator, &env.Recepient, &env.Subject, &env.Message}) {
    EXPECT_EQ(*field, "");
  }
  // The conversion fails before anything is stored, so RetryCount keeps its old value, and
  // History, Status and Operator, which come after it in reading order, are not reached.
  EXPECT_EQ(env.RetryCount, -17);
  EXPECT_EQ(env.History, "hist");
  EXPECT_EQ(env.Status, "sent");
  EXPECT_EQ(env.Operator, "op");
  EXPECT_EQ(env.CreationDate, 99);
}

// A blank after the digits is refused, while one before them is accepted, as " 2" in the next test
// shows.
TEST(EnvelopeFromXML, BadRetryCountNamesTheTextAndKeepsTheLastThreeFields) {
  TEnvelope env("o");
  FillAll(env);
  const AnsiString text =
      "<Envelope><Owner>new</Owner><Message>m</Message><RetryCount>12 </RetryCount><History>h2</History>"
      "<Status>s2</Status><Operator>o2</Operator></Envelope>";
  try {
    env.FromXML(text);
    FAIL() << "expected EConvertError";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12 ' is not a valid integer value");
  }
  EXPECT_EQ(env.Owner, "new");
  EXPECT_EQ(env.Message, "m");
  // The text has no Id element, so the old "123" is cleared, not kept.
  EXPECT_EQ(env.Id, "");
  // The text does offer "h2", "s2" and "o2", but the exception comes before these three are
  // stored.
  EXPECT_EQ(env.History, "hist");
  EXPECT_EQ(env.Status, "sent");
  EXPECT_EQ(env.Operator, "op");
  static_assert(std::is_base_of_v<std::runtime_error, EConvertError>);
}

TEST(EnvelopeFromXML, ReadsElementsInAnyOrderAndIgnoresFilenameAndCreationDate) {
  TEnvelope env("o");
  env.CreationDate = 3;
  // There is no Envelope element around these, and reading works without it. Of the two Id
  // elements the first one counts, giving "9".
  env.FromXML(
      "<Operator>op</Operator><Message>hi</Message><RetryCount> 2</RetryCount><Status>st</Status>"
      "<Filename>f.xml</Filename><CreationDate>12345</CreationDate><Id>9</Id><Id>10</Id>"
      "<MessageType></MessageType><CallbackId>cb</CallbackId><Originator>a</Originator>");
  EXPECT_EQ(env.MessageType(), "GSMSMS");
  EXPECT_EQ(env.Operator, "op");
  EXPECT_EQ(env.Message, "hi");
  EXPECT_EQ(env.RetryCount, 2);
  EXPECT_EQ(env.Status, "st");
  EXPECT_EQ(env.Id, "9");
  EXPECT_EQ(env.CallbackId, "cb");
  EXPECT_EQ(env.Originator, "a");
  // The constructor set "o"; an absent element overwrites it with the empty string.
  EXPECT_EQ(env.Owner, "");
  EXPECT_EQ(env.History, "");
  EXPECT_EQ(env.CreationDate, 3);
}

// A text whose element for `last` comes after all the others and holds a value longer than
// everything before it, so writing that field in place would overwrite the elements still to read.
AnsiString TextWithLongLast(const char* last) {
  // RetryCount comes first with a valid number, so reading does not throw and the fields stored
  // after it are covered too.
  AnsiString text = "<RetryCount>3</RetryCount>";
  for (const FieldCase& c : kFields) {
    // One side is made a string so that the characters are compared, not the pointers. Each value
    // carries its element's name, so a mix-up between fields shows.
    if (AnsiString(c.element) != last) text += "<"s + c.element + ">v-" + c.element + "</" + c.element + ">";
  }
  // The size is taken before anything is joined on, so the last value is 10 characters longer than
  // the whole text in front of it.
  return text + "<" + last + ">" + AnsiString(text.size() + 10, 'L') + "</" + last + ">";
}

// CreationDate is left out because FromXML does not set it.
void ExpectSameFields(const TEnvelope& got, const TEnvelope& want) {
  EXPECT_EQ(got.MessageType(), want.MessageType());
  for (const FieldCase& c : kFields) {
    if (c.field != nullptr) {
      EXPECT_EQ(got.*(c.field), want.*(c.field)) << c.element;
    }
  }
  EXPECT_EQ(got.RetryCount, want.RetryCount);
}

TEST(EnvelopeFromXML, ReadingOneOfItsOwnFieldsReadsTheTextAsItWas) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.element);
    const AnsiString text = TextWithLongLast(c.element);
    TEnvelope want("x");
    // The reference result comes from a string outside the envelope, so storing fields cannot
    // disturb the text being read.
    want.FromXML(text);
    ASSERT_EQ(want.RetryCount, 3);

    TEnvelope env("x");
    if (c.field == nullptr) {
      env.SetMessageType(text);
      env.FromXML(env.MessageType());
    } else {
      env.*(c.field) = text;
      // The argument is the very field that FromXML will assign. With Owner, for example, the
      // assignment comes before Id and the later fields are stored, so their values must not
      // depend on what Owner holds by then.
      env.FromXML(env.*(c.field));
    }
    ExpectSameFields(env, want);
  }
}

TEST(EnvelopeUncarriedField, NamesTheFirstFieldThatWouldNotComeBackIntact) {
  struct Case {
    const char* name;
    void (*fill)(TEnvelope&);
    std::optional<std::string> element;  // nullopt: every field travels
    char character;
  };
  const std::vector<Case> cases{
      {"fresh", [](TEnvelope&) {}, std::nullopt, 0},
      {"escaped_markup_travels", [](TEnvelope& e) { e.Owner = e.Message = e.Operator = "<a & b>'\""; }, std::nullopt,
       0},
      {"markup_in_type", [](TEnvelope& e) { e.SetMessageType("SMS</MessageType>"); }, "MessageType", '<'},
      {"markup_in_status", [](TEnvelope& e) { e.Status = "a&b"; }, "Status", '&'},
      {"markup_in_id", [](TEnvelope& e) { e.Id = "1>"; }, "Id", '>'},
      {"nul_in_escaped_field", [](TEnvelope& e) { e.History = "a\0b"s; }, "History", '\0'},
      {"first_in_text_order",
       [](TEnvelope& e) {
         e.Message = "\0"s;
         e.Originator = "+1\0"s;
       },
       "Originator", '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvelope envelope("admin");
    c.fill(envelope);
    const std::optional<UncarriedField> field = FindUncarriedField(envelope);
    ASSERT_EQ(field.has_value(), c.element.has_value());
    if (!field) continue;
    EXPECT_EQ(field->element, *c.element);
    EXPECT_EQ(field->character, c.character);
  }
}

// The writer behind ToXML, as the driver uses it: into a buffer that already holds text, and in
// two pieces around a message the caller writes itself.
TEST(AppendEnvelopeText, AppendsToXMLsTextAndSplitsAroundTheMessage) {
  const AnsiString specials = "a&b<c>d'e\"f";
  // None of these holds a special character. The split variant below adds the message raw, so one
  // that needed escaping would no longer match ToXML.
  const AnsiString messages[] = {"", "Hello", "_UCS2_00410042", AnsiString(300, 'm')};
  const AnsiString owners[] = {"", "admin", specials};
  for (const AnsiString& owner : owners) {
    for (const AnsiString& message : messages) {
      SCOPED_TRACE("owner '" + owner + "' message of " + std::to_string(message.size()));
      TEnvelope env(owner);
      env.SetMessageType("DELIVERYREPORT");
      env.CallbackId = specials;
      env.Originator = "+1" + specials;
      env.Recepient = "<+2>";
      env.Operator = specials;
      env.Message = message;
      // Subject, History, Status, RetryCount and CreationDate are not set here, so they rely on
      // defaults equal to those of the envelope above.
      EnvelopeElements elements{.MessageType = "DELIVERYREPORT",
                                .Owner = owner,
                                .Id = env.Id,
                                .CallbackId = env.CallbackId,
                                .Originator = env.Originator,
                                .Recepient = env.Recepient,
                                .Operator = env.Operator,
                                .Message = message};
      // The text already there must survive in front, which shows that the writer appends and does
      // not replace.
      AnsiString whole = "before";
      AppendEnvelopeText(whole, elements);
      EXPECT_EQ(whole, "before" + env.ToXML());

      // A message that would be noticed if the first piece wrote it: the split text would then
      // differ from the whole one.
      elements.Message = "not written";
      AnsiString split = "before";
      AppendEnvelopeTextUpToMessage(split, elements);
      split += message;
      AppendEnvelopeTextAfterMessage(split);
      EXPECT_EQ(split, whole);
    }
  }
}

TEST(AppendEnvelopeText, DefaultsAreThoseOfANewEnvelope) {
  const TEnvelope env("admin");
  AnsiString text;
  // Id is passed twice because a new envelope uses its drawn Id as CallbackId. The elements left
  // out must come out as a new envelope writes them, such as SMS:TEXT, 6 and idle.
  AppendEnvelopeText(text, {.Owner = "admin", .Id = env.Id, .CallbackId = env.Id});
  EXPECT_EQ(text, env.ToXML());
}

}  // namespace
}  // namespace tavro
