// Sending: the envelope texts handed to the driver, the reply and the posted refusal, and the
// rows "sendSuccess" and "sendFailed".
#include <optional>
#include <ostream>
#include <stdexcept>

#include "envelope/unEnvelope.h"
#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a component whose driver is a double and checks both directions of traffic. A send test
// calls SendSMS or SendSMSEx, reads the submitted envelope back from the double and then runs
// ProcessMessages, which lets a posted refusal raise its Error and Rejected events. Checks that
// nothing has been raised yet therefore stand before that call, and a scripted reply has to be set
// before its send. The result tests go the other way: they hand "sendSuccess" or "sendFailed" to
// Notify and read the event log straight afterwards, with no message loop in between.
class SendingTest : public ComponentTest {
 protected:
  // The one "envelope" command sent since the test began.
  DriverCall SentEnvelope() const {
    // Counts every command for this driver, so the helper fits only tests that have sent exactly
    // one envelope and caused no other command. After a second send, each SentElement call would
    // report a failure.
    std::vector<DriverCall> commands = DriverDouble::Get().CommandsFor(driver);
    EXPECT_EQ(commands.size(), 1u);
    // EXPECT_EQ records a failure but does not leave the function, and back() on an empty vector
    // is undefined, so an empty call is returned instead.
    if (commands.empty()) return {};
    EXPECT_EQ(commands.back().command, "envelope");
    EXPECT_TRUE(commands.back().payload.has_value());
    return commands.back();
  }
  // The text comes back as it stands in the envelope, still escaped, so expected values are
  // written with entities such as &amp;. An absent payload is read as an empty text.
  std::string SentElement(const char* name) const { return ExtractTagValue(name, SentEnvelope().payload.value_or("")); }
};

TEST_F(SendingTest, SendSMSExSubmitsExactlyThisEnvelopeAndReturnsItsId) {
  // A non-empty start value proves that the send overwrites the out parameter rather than
  // appending to it or leaving it alone.
  AnsiString smsid = "stale";
  component->SendSMSEx(u"+19995550103", u"+19995550101", u"SMS:TEXT", u"Hello world", u"myOperator", smsid);

  // Fatal checks, because the expected envelope below is built from this ID and would mean little
  // with an unset one.
  ASSERT_FALSE(smsid.empty());
  ASSERT_NE(smsid, "stale");
  // Comparing the whole text pins what single-element checks would miss: the order of the
  // elements, the empty ones and the constant ones. The ID appears twice and the message text
  // serves as the subject too.
  EXPECT_EQ(SentEnvelope().payload,
            "<Envelope><Filename></Filename><MessageType>SMS:TEXT</MessageType><Owner>admin</Owner><Id>" + smsid +
                "</Id><CallbackId>" + smsid +
                "</CallbackId><CreationDate>0</CreationDate><Originator>+19995550103</Originator><Recepient>"
                "+19995550101</Recepient><Subject>Hello world</Subject><RetryCount>6</RetryCount><History></History>"
                "<Status>idle</Status><Operator>myOperator</Operator><Message>Hello world</Message></Envelope>");
  // Sent while inactive and offline: the send does not look at either.
  EXPECT_FALSE(component->Active());
  // "accepted": nothing posted, no event.
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(SendingTest, OwnerIsTheUserNameAtTheTimeOfTheCall) {
  // Set after the component was built, so an owner captured at construction would fail here. The
  // ampersand shows in addition that the owner is escaped.
  component->UserName = "R&D";
  AnsiString smsid;
  component->SendSMS(u"+1", u"x", smsid);
  EXPECT_EQ(SentElement("Owner"), "R&amp;D");
}

// One row holds the arguments of a send and the elements it must produce. Inputs are UTF-16, while
// expectations are the bytes of the envelope, after conversion and escaping.
struct SendCase {
  // Also returned by the name generator as the test's suffix, so it must be unique within the
  // suite and made of letters, digits and underscores.
  const char* name;
  // When false, originator, messagetype and operator_ are not passed at all; the rows leave them
  // empty and expect the values that SendSMS fills in itself.
  bool full;  // SendSMSEx with the fields below; otherwise SendSMS(recepient, messagedata)
  std::u16string originator, recepient, messagetype, messagedata, operator_;
  // The elements expected in the envelope.
  std::string eOriginator, eRecepient, eMessageType, eMessage, eOperator;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const SendCase& tc, std::ostream* os) { *os << tc.name; }

class SendCaseTest : public SendingTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendCaseTest, FillsTheEnvelope) {
  const SendCase& tc = GetParam();
  AnsiString smsid;
  if (tc.full) {
    component->SendSMSEx(tc.originator, tc.recepient, tc.messagetype, tc.messagedata, tc.operator_, smsid);
  } else {
    // The short form picks the type from the content: SMS:TEXT when the text fits the code page,
    // SMS:TEXT:UCS2 when it does not. SendSMSEx keeps to the type it is given.
    component->SendSMS(tc.recepient, tc.messagedata, smsid);
  }
  EXPECT_EQ(SentElement("Originator"), tc.eOriginator);
  EXPECT_EQ(SentElement("Recepient"), tc.eRecepient);
  EXPECT_EQ(SentElement("MessageType"), tc.eMessageType);
  EXPECT_EQ(SentElement("Message"), tc.eMessage);
  // The subject repeats the message in its encoded form, so a UCS2 text shows up there as the same
  // _UCS2_ digits.
  EXPECT_EQ(SentElement("Subject"), tc.eMessage);
  EXPECT_EQ(SentElement("Operator"), tc.eOperator);
  EXPECT_EQ(SentElement("Id"), smsid);
  EXPECT_EQ(SentElement("CallbackId"), smsid);
}

// UCS2 texts become four hex digits per UTF-16 unit: "a" and U+03A9 give 0061 03A9, and U+1F600
// gives its surrogates D83D DE00. Plain texts lose line breaks and turn a character outside the
// code page into "?". The type is compared case-sensitively, after its own line breaks are gone,
// so "SMS:TEXT:UCS2\r\n" still selects UCS2 while "sms:text:ucs2" does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, SendCaseTest,
    ::testing::Values(
        SendCase{"short_non_latin_goes_as_ucs2", false, u"", u"+19995550101", u"", u"a\u03A9", u"", "+19995550102",
                 "+19995550101", "SMS:TEXT:UCS2", "_UCS2_006103A9", ""},
        SendCase{"short_latin1_goes_plain", false, u"", u"+1", u"", u"\u00E9\u00FC\u00DF", u"", "+19995550102", "+1",
                 "SMS:TEXT", "\xE9\xFC\xDF", ""},
        SendCase{"short_plain_line_break_removed", false, u"", u"+1", u"", u"Hello\r\nWorld", u"", "+19995550102", "+1",
                 "SMS:TEXT", "HelloWorld", ""},
        SendCase{"short_emoji_as_surrogates", false, u"", u"+1", u"", u"\U0001F600", u"", "+19995550102", "+1",
                 "SMS:TEXT:UCS2", "_UCS2_D83DDE00", ""},
        SendCase{"ucs2_keeps_line_break", true, u"+2", u"+1", u"SMS:TEXT:UCS2", u"Hello\r\nWorld", u"", "+2", "+1",
                 "SMS:TEXT:UCS2", "_UCS2_00480065006C006C006F000D000A0057006F0072006C0064", ""},
        SendCase{"type_decides_not_content", true, u"+2", u"+1", u"SMS:TEXT:UCS2", u"abc", u"", "+2", "+1",
                 "SMS:TEXT:UCS2", "_UCS2_006100620063", ""},
        SendCase{"lower_case_type_goes_plain", true, u"+2", u"+1", u"sms:text:ucs2", u"abc", u"", "+2", "+1",
                 "sms:text:ucs2", "abc", ""},
        SendCase{"type_line_break_removed_before_comparison", true, u"+2", u"+1", u"SMS:TEXT:UCS2\r\n", u"abc", u"",
                 "+2", "+1", "SMS:TEXT:UCS2", "_UCS2_006100620063", ""},
        SendCase{"empty_type_is_gsmsms", true, u"+2", u"+1", u"", u"abc", u"", "+2", "+1", "GSMSMS", "abc", ""},
        SendCase{"line_breaks_removed_from_every_field", true, u"+1\r\n999", u"\n+2", u"SMS:TEXT", u"a", u"my\rOp",
                 "+1999", "+2", "SMS:TEXT", "a", "myOp"},
        SendCase{"empty_texts_are_sent_empty", true, u"", u"", u"SMS:TEXT", u"", u"", "", "", "SMS:TEXT", "", ""},
        SendCase{"plain_loses_what_the_code_page_lacks", true, u"+2", u"+1", u"SMS:TEXT", u"a\u03A9", u"", "+2", "+1",
                 "SMS:TEXT", "a?", ""},
        SendCase{"special_characters_escaped", true, u"<me>", u"+1", u"SMS:TEXT", u"1 < 2 & 'x'", u"a\"b", "&lt;me&gt;",
                 "+1", "SMS:TEXT", "1 &lt; 2 &amp; &apos;x&apos;", "a&quot;b"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- The driver's reply ----

struct ReplyCase {
  const char* name;
  std::optional<std::string> reply;  // nullopt: a null reply
  // False only for the exact text "accepted"; every other row, empty and null included, counts as
  // a refusal.
  bool refused;
};
void PrintTo(const ReplyCase& tc, std::ostream* os) { *os << tc.name; }

class ReplyTest : public SendingTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, RefusalArrivesFromTheMessageLoopAfterTheSendReturned) {
  const ReplyCase& tc = GetParam();
  // The reply is used up during the send, so it has to be in place first.
  DriverDouble::Get().ScriptEnvelopeReply(tc.reply);
  AnsiString smsid;
  component->SendSMS(u"+19995550101", u"Hello", smsid);
  // Kept in a variable because its reply pointer is needed below to ask how often that block was
  // given back.
  const DriverCall sent = SentEnvelope();
  EXPECT_EQ(SentElement("Id"), smsid);  // the SMS ID is returned also for a refused message
  EXPECT_THAT(log.lines, IsEmpty());    // nothing before the message loop runs
  // Given back exactly once, null included, and after it was read (the double scrambles it).
  EXPECT_EQ(DriverDouble::Get().GivenBackCount(sent.reply), 1);
  EXPECT_EQ(DriverDouble::Get().UnknownGiveBacks(), 0);

  ProcessMessages();
  if (tc.refused) {
    // A null reply is reported with an empty text, so it cannot be told apart from an empty one in
    // the events.
    const std::string text = tc.reply.value_or("");
    // The order matters: the error with its reason comes before the rejection that names the
    // message.
    EXPECT_THAT(log.lines, ElementsAre("Error(100," + text + ")", "Rejected(" + smsid + ")"));
    // A refused send is also stored as the last error, unlike the 101 of "sendFailed", which only
    // reaches the handler.
    EXPECT_EQ(component->LastErrorCode(), 100);
    EXPECT_EQ(component->LastErrorMessage(), text);
  } else {
    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_EQ(component->LastErrorCode(), 0);
  }
}

// The near misses show that the comparison is exact: another case or one trailing blank turns an
// acceptance into a refusal.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest,
                         ::testing::Values(ReplyCase{"accepted", "accepted", false},
                                           ReplyCase{"capital_a", "Accepted", true},
                                           ReplyCase{"trailing_blank", "accepted ", true},
                                           ReplyCase{"refusal_text", "not connected", true},
                                           ReplyCase{"empty", "", true}, ReplyCase{"null", std::nullopt, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SendingTest, RefusalBlocksAreFreedWhateverHandlersAreAssigned) {
  // The sanitizer build reports any block not freed on these paths.
  component->OnError = nullptr;
  DriverDouble::Get().ScriptEnvelopeReply("queue full");
  AnsiString first;
  component->SendSMS(u"+1", u"a", first);
  ProcessMessages();
  // The missing OnError drops only its own line; the rejection is still raised.
  EXPECT_THAT(log.lines, ElementsAre("Rejected(" + first + ")"));
  EXPECT_EQ(component->LastErrorCode(), 100);  // recorded without a handler

  log.Clear();
  // OnError is still unassigned from above, so from here on neither posted message has a handler
  // to go to.
  component->OnSMSRejected = nullptr;
  DriverDouble::Get().ScriptEnvelopeReply("queue full");
  AnsiString second;
  component->SendSMS(u"+1", u"b", second);
  // A refusal posts two messages, the error and the rejection. Both must still be taken from the
  // queue without handlers, since that is where their blocks are freed.
  EXPECT_EQ(ProcessMessages(), 2);
  EXPECT_THAT(log.lines, IsEmpty());
}

// Scripted replies are used one per send, in the order they were added. The accepted one in the
// middle shows that a send leaving no events does not shift the IDs: "busy" goes with a, the null
// reply with c.
TEST_F(SendingTest, RefusalsOfSeveralSendsArriveInTheirOrder) {
  DriverDouble::Get().ScriptEnvelopeReply("busy");
  DriverDouble::Get().ScriptEnvelopeReply("accepted");
  DriverDouble::Get().ScriptEnvelopeReply(std::nullopt);
  AnsiString a, b, c;
  component->SendSMS(u"+1", u"a", a);
  component->SendSMS(u"+1", u"b", b);
  component->SendSMS(u"+1", u"c", c);
  ProcessMessages();
  EXPECT_THAT(log.lines, ElementsAre("Error(100,busy)", "Rejected(" + a + ")", "Error(100,)", "Rejected(" + c + ")"));
}

// ---- Fields an envelope cannot carry intact ----

struct UncarriableCase {
  const char* name;
  std::u16string originator, recepient, messagetype, messagedata, operator_;
  // Ends up in the Owner element, so it is subject to the same limits as the arguments of the
  // send.
  std::string userName;
  // Words the refusal's text must hold: the field, and what to do.
  std::vector<std::string> says;
};
void PrintTo(const UncarriableCase& tc, std::ostream* os) { *os << tc.name; }

class UncarriableFieldTest : public SendingTest, public ::testing::WithParamInterface<UncarriableCase> {};

TEST_P(UncarriableFieldTest, IsRefusedFromTheMessageLoopWithoutReachingTheDriver) {
  const UncarriableCase& tc = GetParam();
  // Must precede the send, which reads the user name when it is called.
  component->UserName = tc.userName;
  AnsiString smsid;
  component->SendSMSEx(tc.originator, tc.recepient, tc.messagetype, tc.messagedata, tc.operator_, smsid);

  // The caller gets an ID even though no envelope was submitted; the later Rejected event needs it
  // to name the message.
  EXPECT_FALSE(smsid.empty());
  EXPECT_THAT(DriverDouble::Get().CommandsFor(driver), IsEmpty());  // nothing cut short reaches the driver
  EXPECT_THAT(log.lines, IsEmpty());
  ProcessMessages();
  // Fatal, because the two lines are indexed below.
  ASSERT_EQ(log.lines.size(), 2u) << ::testing::PrintToString(log.lines);
  EXPECT_THAT(log.lines[0], ::testing::StartsWith("Error(100,"));
  // Only key words are checked, which leaves the wording of the text free to change.
  for (const std::string& word : tc.says) EXPECT_THAT(log.lines[0], ::testing::HasSubstr(word));
  EXPECT_EQ(log.lines[1], "Rejected(" + smsid + ")");
  EXPECT_EQ(component->LastErrorCode(), 100);
}

using namespace std::string_literals;

// The s suffix is essential on the texts with a NUL: it keeps the literal's full length, whereas a
// plain literal would end at the first NUL and u"my\0Op" would arrive as "my". Markup is refused
// only in the message type, because that element is written unescaped; in the other fields it is
// escaped and sent. The plain-text row expects the refusal to point to SMS:TEXT:UCS2, which can
// carry a NUL.
INSTANTIATE_TEST_SUITE_P(
    Fields, UncarriableFieldTest,
    ::testing::Values(
        UncarriableCase{
            "nul_in_operator", u"+2", u"+1", u"SMS:TEXT", u"Hello", u"my\0Op"s, "admin", {"operator", "NUL"}},
        UncarriableCase{
            "nul_in_originator", u"+2\0"s, u"+1", u"SMS:TEXT", u"Hello", u"", "admin", {"originator", "NUL"}},
        UncarriableCase{"nul_in_recepient", u"+2", u"\0+1"s, u"SMS:TEXT", u"Hello", u"", "admin", {"recepient", "NUL"}},
        UncarriableCase{"nul_in_plain_text",
                        u"+2",
                        u"+1",
                        u"SMS:TEXT",
                        u"Hel\0lo"s,
                        u"",
                        "admin",
                        {"message text", "NUL", "SMS:TEXT:UCS2"}},
        UncarriableCase{"nul_in_type", u"+2", u"+1", u"SMS:TEXT\0"s, u"Hello", u"", "admin", {"message type", "NUL"}},
        UncarriableCase{"nul_in_user_name", u"+2", u"+1", u"SMS:TEXT", u"Hello", u"", "ad\0min"s, {"UserName", "NUL"}},
        UncarriableCase{"markup_in_type",
                        u"+2",
                        u"+1",
                        u"SMS:TEXT</MessageType><Message>INJ",
                        u"Hello",
                        u"",
                        "admin",
                        {"message type", "'<'"}},
        UncarriableCase{
            "ampersand_in_type", u"+2", u"+1", u"SMS&TEXT", u"Hello", u"", "admin", {"message type", "'&'"}},
        UncarriableCase{
            "greater_than_in_type", u"+2", u"+1", u"SMS>", u"Hello", u"", "admin", {"message type", "'>'"}}),
    [](const auto& p) { return std::string(p.param.name); });

// As hex digits a NUL is ordinary text: "a", NUL, "b" become 0061 0000 0062, so nothing cuts the
// envelope short and no refusal is posted.
TEST_F(SendingTest, NulInUcs2TextTravelsIntact) {
  AnsiString smsid;
  component->SendSMSEx(u"+2", u"+1", u"SMS:TEXT:UCS2", u"a\0b"s, u"", smsid);
  EXPECT_EQ(SentElement("Message"), "_UCS2_006100000062");
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(SendingTest, QuotesInTheTypeAreCarried) {
  // Only '<', '>' and '&' break the unescaped element; quotes pass as they are.
  AnsiString smsid;
  component->SendSMSEx(u"+2", u"+1", u"SMS:'TEXT\"", u"Hello", u"", smsid);
  // The quote characters come back unchanged here, while the same double quote in an operator is
  // sent as &quot;.
  EXPECT_EQ(SentElement("MessageType"), "SMS:'TEXT\"");
}

// ---- "sendSuccess" and "sendFailed" ----

struct PayloadCase {
  const char* name;
  // A plain pointer rather than a string, so that one row can pass a null payload.
  const char* payload;
  std::string smsid;
};
void PrintTo(const PayloadCase& tc, std::ostream* os) { *os << tc.name; }

class SendResultTest : public ComponentTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(SendResultTest, SmsIdIsTheTextBeforeTheFirstSemicolon) {
  const PayloadCase& tc = GetParam();
  Notify("sendSuccess", tc.payload);
  Notify("sendFailed", tc.payload);
  // One success and one failure with the same payload yield three lines: a success raises a single
  // event, a failure an error followed by the rejection.
  EXPECT_THAT(log.lines,
              ElementsAre("Accepted(" + tc.smsid + ")", "Error(101,Could not send message to the message engine)",
                          "Rejected(" + tc.smsid + ")"));
  // 101 goes to OnError directly: the last error is not touched.
  EXPECT_EQ(component->LastErrorCode(), 0);
  EXPECT_EQ(component->LastErrorMessage(), "");
}

// Without a semicolon there is no ID at all: "5208734" gives an empty one, not the whole text.
// Line breaks go before the split, so "52\r\n08;x" yields 5208.
INSTANTIATE_TEST_SUITE_P(Payloads, SendResultTest,
                         ::testing::Values(PayloadCase{"id_and_rest", "5208734;abc", "5208734"},
                                           PayloadCase{"id_and_nothing", "5208734;", "5208734"},
                                           PayloadCase{"first_semicolon_counts", "1;2;3", "1"},
                                           PayloadCase{"nothing_before", ";abc", ""},
                                           PayloadCase{"no_semicolon", "5208734", ""}, PayloadCase{"empty", "", ""},
                                           PayloadCase{"null", nullptr, ""},
                                           PayloadCase{"line_break_removed_first", "52\r\n08;x", "5208"}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ReasonCase {
  const char* name;
  const char* payload;
  std::string smsid;
  // Everything after the first semicolon, further semicolons included.
  std::string reason;
};
void PrintTo(const ReasonCase& tc, std::ostream* os) { *os << tc.name; }

class SendFailedReasonTest : public ComponentTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(SendFailedReasonTest, OnSMSSendFailedComesFirstWithTheTextAfterTheFirstSemicolon) {
  const ReasonCase& tc = GetParam();
  // Writes into the same log as the other handlers, so that its place relative to Error and
  // Rejected can be checked.
  component->OnSMSSendFailed = [this](AnsiString id, AnsiString reason) {
    log.lines.push_back("SendFailed(" + id + "," + reason + ")");
  };
  Notify("sendFailed", tc.payload);
  EXPECT_THAT(log.lines,
              ElementsAre("SendFailed(" + tc.smsid + "," + tc.reason + ")",
                          "Error(101,Could not send message to the message engine)", "Rejected(" + tc.smsid + ")"));
  // Sent with the handler still assigned, to show that a success does not call it.
  Notify("sendSuccess", "5208734;m1");
  EXPECT_EQ(log.lines.back(), "Accepted(5208734)") << "only a failure raises it";
}

// The handler is called even when there is nothing to tell: "5208734;" gives the ID with an empty
// reason, and a payload without a semicolon gives two empty texts. "1;2;3" splits into 1 and
// "2;3".
INSTANTIATE_TEST_SUITE_P(
    Payloads, SendFailedReasonTest,
    ::testing::Values(ReasonCase{"refused",
                                 "5208734;the message engine refused it: ESME_RSUBMITFAIL (0x45): submit failed",
                                 "5208734", "the message engine refused it: ESME_RSUBMITFAIL (0x45): submit failed"},
                      ReasonCase{"first_semicolon_counts", "1;2;3", "1", "2;3"},
                      ReasonCase{"no_reason", "5208734;", "5208734", ""}, ReasonCase{"no_semicolon", "5208734", "", ""},
                      ReasonCase{"line_breaks_removed", "52\r\n08;no answer\r\n", "5208", "no answer"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ComponentTest, AThrowingOnSMSSendFailedLeavesTheFixedEventsInPlace) {
  // This handler runs before the two fixed events, so an exception that escaped the notification
  // would suppress both.
  component->OnSMSSendFailed = [](AnsiString, AnsiString) { throw std::runtime_error("handler broke"); };
  Notify("sendFailed", "7;why");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "Error(101,Could not send message to the message engine)");
  EXPECT_EQ(log.lines[1], "Rejected(7)");
  // Searching from position 0 and expecting 0 is a starts-with test; the rest of the text is left
  // open. The handler's failure is reported last, although the handler ran first.
  EXPECT_EQ(log.lines[2].rfind("Error(520,An event handler of the program failed (handler broke).", 0), 0u)
      << log.lines[2];
}

TEST_F(ComponentTest, SendFailedKeepsTheLastErrorAndSkipsAnUnassignedOnError) {
  // Leaves 204 as the last error, so that a "sendFailed" which stored its own 101 would be noticed
  // below.
  Notify("connectionInvalidUser", "wrong password");
  component->OnError = nullptr;
  Notify("sendFailed", "5208734;abc");
  // The first line dates from before OnError was cleared. The failed send adds only its rejection,
  // as its error has no handler to go to.
  EXPECT_THAT(log.lines, ElementsAre("Error(204,wrong password)", "Rejected(5208734)"));
  EXPECT_EQ(component->LastErrorCode(), 204);
  EXPECT_EQ(component->LastErrorMessage(), "wrong password");
}

}  // namespace
}  // namespace tavro
