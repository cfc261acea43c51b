// Receiving: the "envelope" row with delivery reports and incoming messages.
#include <ostream>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds a delivery report for the fixed id 5208734 around any code. The code is inserted as it
// is, so cases can try blanks, line breaks or nothing at all. The retry count must be a valid
// integer, or the envelope would be dropped before its code mattered.
std::string Report(const std::string& code) {
  return "<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>5208734</CallbackId><RetryCount>6"
         "</RetryCount><Message>" +
         code + "</Message></Envelope>";
}

// Builds an incoming message. The text is not escaped here, so "R&amp;D" reaches the component
// exactly as the case wrote it. The tag Recepient must keep this spelling, as the second field of
// the Received event comes from it. A case can override retryCount to make the envelope
// unreadable.
std::string Incoming(const std::string& type, const std::string& message, const std::string& retryCount = "6") {
  return "<Envelope><MessageType>" + type +
         "</MessageType><Originator>+19995550101</Originator><Recepient>+19995550102</Recepient><Operator>myOperator"
         "</Operator><RetryCount>" +
         retryCount + "</RetryCount><Message>" + message + "</Message></Envelope>";
}

struct EnvelopeCase {
  const char* name;
  std::string payload;
  // Expected log lines in order. An empty list means the envelope is accepted and raises nothing,
  // which is not an error either.
  std::vector<std::string> events;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const EnvelopeCase& tc, std::ostream* os) { *os << tc.name; }

class EnvelopeRowTest : public ComponentTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(EnvelopeRowTest, RaisesTheEventOfTheEnvelope) {
  const EnvelopeCase& tc = GetParam();
  // The envelope is handed over on the test's own thread, which is why the events can be compared
  // straight after the call, without running the loop. The payload goes in as a C string and so
  // ends at its first zero byte.
  EXPECT_EQ(Notify("envelope", tc.payload.c_str()), 0);
  EXPECT_EQ(log.lines, tc.events);
  EXPECT_EQ(component->LastErrorCode(), 0);
  EXPECT_EQ(ProcessMessages(), 0);  // raised at once, not through the window
}

// Report codes are matched as text: "0" is delivered, but "00" and " 0" raise nothing. Line breaks
// are removed first, so "0\r\n" still counts. Received lists originator, recipient, text, type and
// operator. After the marker _UCS2_, each four hex digits are one character: 0061 is a and 03A9 is
// the Greek omega. An encoded line break, 000D000A, is still plain digits when breaks are stripped
// and therefore survives, while a raw one is lost. The type is matched by case, so
// "deliveryreport" arrives as an ordinary message.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeRowTest,
    ::testing::Values(
        EnvelopeCase{"delivered", Report("0"), {"Delivered(5208734)"}},
        EnvelopeCase{"transmitted", Report("1"), {"Transmitted(5208734)"}},
        EnvelopeCase{"undeliverable", Report("2"), {"Undeliverable(5208734)"}}, EnvelopeCase{"code_3", Report("3"), {}},
        EnvelopeCase{"code_00", Report("00"), {}}, EnvelopeCase{"blank_before_code", Report(" 0"), {}},
        EnvelopeCase{"empty_code", Report(""), {}},
        EnvelopeCase{"code_with_line_break_counts", Report("0\r\n"), {"Delivered(5208734)"}},
        EnvelopeCase{"report_without_callback_id",
                     "<Envelope><MessageType>DELIVERYREPORT</MessageType><RetryCount>6</RetryCount><Message>0</Message>"
                     "</Envelope>",
                     {"Delivered()"}},
        EnvelopeCase{"lower_case_report_is_a_message",
                     "<Envelope><MessageType>deliveryreport</MessageType><CallbackId>5208734</CallbackId><RetryCount>6"
                     "</RetryCount><Message>0</Message></Envelope>",
                     {"Received(||0|deliveryreport|)"}},
        EnvelopeCase{"incoming_plain",
                     Incoming("SMS:TEXT", "Hello world"),
                     {"Received(+19995550101|+19995550102|Hello world|SMS:TEXT|myOperator)"}},
        EnvelopeCase{"incoming_ucs2",
                     Incoming("SMS:TEXT:UCS2", "_UCS2_006103A9"),
                     {"Received(+19995550101|+19995550102|a\u03A9|SMS:TEXT:UCS2|myOperator)"}},
        EnvelopeCase{"marker_decides_not_type",
                     Incoming("SMS:TEXT", "_UCS2_0041"),
                     {"Received(+19995550101|+19995550102|A|SMS:TEXT|myOperator)"}},
        EnvelopeCase{"plain_line_break_removed",
                     Incoming("SMS:TEXT", "Hello\r\nWorld"),
                     {"Received(+19995550101|+19995550102|HelloWorld|SMS:TEXT|myOperator)"}},
        EnvelopeCase{"ucs2_line_break_survives",
                     Incoming("SMS:TEXT:UCS2", "_UCS2_0048000D000A0057"),
                     {"Received(+19995550101|+19995550102|H\r\nW|SMS:TEXT:UCS2|myOperator)"}},
        EnvelopeCase{"plain_high_byte_widened_in_code_page",
                     Incoming("SMS:TEXT", "caf\xE9 \x80"),
                     {"Received(+19995550101|+19995550102|caf\u00E9 \u20AC|SMS:TEXT|myOperator)"}},
        EnvelopeCase{"escapes_stay_escaped",
                     Incoming("SMS:TEXT", "R&amp;D"),
                     {"Received(+19995550101|+19995550102|R&amp;D|SMS:TEXT|myOperator)"}},
        EnvelopeCase{"missing_type_is_gsmsms",
                     "<Envelope><Originator>+1</Originator><RetryCount>6</RetryCount><Message>hi</Message></Envelope>",
                     {"Received(+1||hi|GSMSMS|)"}},
        EnvelopeCase{"not_an_envelope_but_valid_retry_count", "<RetryCount>1</RetryCount>", {"Received(|||GSMSMS|)"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Three ways for the retry count to fail as an integer: the tag is absent, a blank follows the 6,
// or the payload is empty. The first would otherwise be a good report and raise
// Delivered(5208734), so it shows that the count is checked before any event is raised.
TEST_F(ComponentTest, UnreadableEnvelopeIsReportedAndDropped) {
  for (const std::string& payload :
       {std::string("<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>5208734</CallbackId><Message>0"
                    "</Message></Envelope>"),
        Incoming("SMS:TEXT", "hi", "6 "), std::string()}) {
    SCOPED_TRACE(payload);
    // The log collects lines across the loop; without clearing it, the second payload would find
    // two.
    log.Clear();
    // A dropped envelope returns the same 0 as a readable one; the failure is told through OnError
    // and the last error, not through the result.
    EXPECT_EQ(Notify("envelope", payload.c_str()), 0);
    // An ASSERT, because the next check reads the first line.
    ASSERT_EQ(log.lines.size(), 1u);  // no report event, no received message: only the error
    EXPECT_THAT(log.lines[0], StartsWith("Error(510,"));
    EXPECT_EQ(component->LastErrorCode(), kErrorUnreadableEnvelope);
    EXPECT_THAT(component->LastErrorMessage(), HasSubstr("could not be read and was dropped"));
    EXPECT_THAT(component->LastErrorMessage(), HasSubstr("is not a valid integer value"));
  }
}

}  // namespace
}  // namespace tavro
