// Submits and their receipts: message ids, ENROUTE and final receipts, unreachable numbers,
// which session a receipt goes to, and the submit checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "smpp/Receipt.h"
#include "smpp/Text.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// Submits and returns the message id. An unanswered submit or a response without the expected body
// gives an empty string. Failures are recorded without stopping the test, because the fatal ASSERT
// macros cannot be used in a function that returns a value.
std::string SubmitOk(RawClient& client, const smpp::ShortMessage& sm) {
  const auto resp = client.Submit(sm);
  if (!resp) {
    ADD_FAILURE() << "submit not answered";
    return {};
  }
  EXPECT_EQ(resp->command_status, st::ROK) << smpp::StatusText(resp->command_status);
  const auto* body = std::get_if<smpp::SmResp>(&resp->body);
  return body ? body->message_id : std::string();
}

// One receipt seen three ways, so that a test can compare what the raw deliver_sm, its TLVs and
// its text each say.
struct SeenReceipt {
  smpp::ShortMessage sm;
  smpp::ReceiptInfo info;  // from the TLVs
  smpp::Receipt text;      // from short_message
};

// Takes the next deliver_sm, whatever it is, and records a failure if it is not a receipt in both
// TLVs and text. A timeout gives nullopt without a failure, so callers must assert on the result.
std::optional<SeenReceipt> NextReceipt(RawClient& client, std::chrono::milliseconds timeout = 5s) {
  auto sm = client.NextDeliver(timeout);
  if (!sm) return std::nullopt;
  const auto info = smpp::ReadReceipt(*sm);
  const auto text = smpp::ParseReceiptText(smpp::MessageOctets(*sm));
  if (!info || !text) {
    ADD_FAILURE() << "deliver_sm is not a receipt: esm_class " << int(sm->esm_class);
    return std::nullopt;
  }
  return SeenReceipt{*sm, *info, *text};
}

// Two ids name the same message when they share at least one key. Comparing the strings would not
// do, since the submit response gives the id in hexadecimal and a receipt may give it in decimal.
bool SameMessage(const std::string& a, const std::string& b) {
  const auto ka = smpp::MessageIdKeys(a);
  for (const auto& k : smpp::MessageIdKeys(b))
    if (std::find(ka.begin(), ka.end(), k) != ka.end()) return true;
  return false;
}

// One receipt id format: the engine options that select it, and a function that turns the id from
// the submit response into the form expected in receipts.
struct IdFormCase {
  const char* name;
  std::vector<std::string> args;
  std::function<std::string(const std::string& hexId)> receiptForm;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const IdFormCase& c, std::ostream* os) { *os << c.name; }

class ReceiptIdForm : public ::testing::TestWithParam<IdFormCase> {};

// Submits one message asking for both receipts and checks them in arrival order, ENROUTE before
// DELIVRD. The same id has to appear in the receipt text and in the TLV.
TEST_P(ReceiptIdForm, EnrouteThenDeliveredCarryTheIdInTextAndTlv) {
  const auto& c = GetParam();
  std::vector<std::string> args{"--receipt-delay", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EngineProcess engine(args);
  auto client = BoundClient(engine.Port());

  // 0x11 combines 0x01, a final receipt, with 0x10, an intermediate one.
  const auto sm = TextMessage("+4916000001", "Hello receipts", 0x11);
  const std::string id = SubmitOk(*client, sm);
  ASSERT_FALSE(id.empty());
  // Checked before receiptForm runs, because the decimal case parses the id as hexadecimal.
  ASSERT_TRUE(
      std::all_of(id.begin(), id.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }))
      << "not lower-case hexadecimal: " << id;
  const std::string expected = c.receiptForm(id);

  const auto enroute = NextReceipt(*client);
  ASSERT_TRUE(enroute);
  EXPECT_EQ(enroute->sm.esm_class & smpp::esm::TypeMask, smpp::esm::IntermediateNotification);
  EXPECT_TRUE(enroute->info.intermediate);
  EXPECT_EQ(enroute->info.message_state, smpp::state::Enroute);
  EXPECT_EQ(enroute->text.stat, "ENROUTE");
  EXPECT_EQ(enroute->text.id, expected);
  EXPECT_EQ(enroute->sm.tlvs.CString(smpp::tag::ReceiptedMessageId), expected);

  const auto final = NextReceipt(*client);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->sm.esm_class & smpp::esm::TypeMask, smpp::esm::DeliveryReceipt);
  EXPECT_FALSE(final->info.intermediate);
  EXPECT_EQ(final->info.message_state, smpp::state::Delivered);
  EXPECT_EQ(final->sm.tlvs.U8(smpp::tag::MessageState), smpp::state::Delivered);
  EXPECT_EQ(final->text.stat, "DELIVRD");
  EXPECT_EQ(final->text.id, expected);
  EXPECT_EQ(final->sm.tlvs.CString(smpp::tag::ReceiptedMessageId), expected);
  EXPECT_TRUE(SameMessage(id, final->info.id)) << id << " vs " << final->info.id;
  EXPECT_EQ(final->text.text, "Hello receipts");

  // From the message's destination back to its source.
  EXPECT_EQ(smpp::FromWireAddress(final->sm.source_addr_ton, final->sm.source_addr_npi, final->sm.source_addr),
            "+4916000001");
  EXPECT_EQ(smpp::FromWireAddress(final->sm.dest_addr_ton, final->sm.dest_addr_npi, final->sm.destination_addr),
            "+4915550001");
}

TEST(EngineReceipts, ReceiptsStillDueDoNotHoldUpTheExit) {
  EngineProcess engine({"--receipt-delay", "60000"});
  auto client = BoundClient(engine.Port());
  // The engine is left with three final receipts scheduled when the exit is requested.
  for (int i = 0; i < 3; ++i) SubmitOk(*client, TextMessage("+4916000001", "later", 0x11));
  ASSERT_TRUE(NextReceipt(*client));  // an ENROUTE: the final ones are a minute away
  ExpectCleanExit(engine);
}

// Throws on a string with no leading hexadecimal digit, so callers check the id first.
std::uint64_t HexValue(const std::string& id) { return std::stoull(id, nullptr, 16); }

// For an id of 1a2b the cases expect 1a2b, 6699 and 0000001a2b. Padding fills up to ten characters
// and leaves longer ids as they are. The last argument makes the case name part of the test name,
// which is why names use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Engine, ReceiptIdForm,
    ::testing::Values(
        IdFormCase{"hex", {}, [](const std::string& id) { return id; }},
        IdFormCase{
            "decimal", {"--receipt-id", "decimal"}, [](const std::string& id) { return std::to_string(HexValue(id)); }},
        IdFormCase{"padded",
                   {"--receipt-id", "padded"},
                   [](const std::string& id) { return id.size() < 10 ? std::string(10 - id.size(), '0') + id : id; }}),
    [](const auto& p) { return std::string(p.param.name); });

// Which receipts a submit gets, by registered_delivery and reachability. A last submit that asks
// for a final receipt marks the end: anything before its receipt belongs to the first submit.
struct ReceiptsCase {
  const char* name;
  std::string destination;
  std::uint8_t registeredDelivery;
  std::vector<std::string> stats;  // receipts expected for the submit, in order
};

void PrintTo(const ReceiptsCase& c, std::ostream* os) { *os << c.name; }

class ReceiptsAsked : public ::testing::TestWithParam<ReceiptsCase> {};

// Collects the status words of the receipts that come before the marker's and compares the whole
// list, so a missing, extra or misordered receipt fails. For the case "both" the list is ENROUTE,
// DELIVRD when the marker ends the loop.
TEST_P(ReceiptsAsked, OnlyTheAskedReceiptsArrive) {
  const auto& c = GetParam();
  // One prefix is given with a plus and one without, to show that both match numbers written with
  // a plus.
  EngineProcess engine({"--receipt-delay", "0", "--unreachable", "+4917", "--unreachable", "4918"});
  auto client = BoundClient(engine.Port());
  const std::string id = SubmitOk(*client, TextMessage(c.destination, "which receipts", c.registeredDelivery));
  // 0x01 gives the marker a single receipt, so the first one bearing its id ends the loop.
  const std::string marker = SubmitOk(*client, TextMessage("+4916000009", "marker", 0x01));

  std::vector<std::string> stats;
  for (;;) {
    const auto r = NextReceipt(*client);
    ASSERT_TRUE(r) << "no receipt for the marker";
    if (r->info.id == marker) break;
    EXPECT_EQ(r->info.id, id);
    stats.push_back(r->text.stat);
  }
  EXPECT_EQ(stats, c.stats);
}

// The value 0x02 asks for a receipt on failure alone: nothing for the reachable number, UNDELIV
// for the one under +4917. With 0x11 an unreachable number still gets ENROUTE before its final
// UNDELIV.
INSTANTIATE_TEST_SUITE_P(Engine, ReceiptsAsked,
                         ::testing::Values(ReceiptsCase{"none", "+4916000001", 0x00, {}},
                                           ReceiptsCase{"final_only", "+4916000001", 0x01, {"DELIVRD"}},
                                           ReceiptsCase{"intermediate_only", "+4916000001", 0x10, {"ENROUTE"}},
                                           ReceiptsCase{"both", "+4916000001", 0x11, {"ENROUTE", "DELIVRD"}},
                                           ReceiptsCase{"unreachable", "+4917000001", 0x11, {"ENROUTE", "UNDELIV"}},
                                           ReceiptsCase{
                                               "unreachable_prefix_without_plus", "+4918000001", 0x01, {"UNDELIV"}},
                                           ReceiptsCase{"failure_only_delivered", "+4916000001", 0x02, {}},
                                           ReceiptsCase{"failure_only_unreachable", "+4917000001", 0x02, {"UNDELIV"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Checks the numeric state as well as the status word, since a client may read either one.
TEST(EngineReceipts, UndeliverableReceiptSaysSoInTheTlvToo) {
  EngineProcess engine({"--receipt-delay", "0", "--unreachable", "+4917"});
  auto client = BoundClient(engine.Port());
  const std::string id = SubmitOk(*client, TextMessage("+4917123456", "nobody home", 0x01));
  const auto r = NextReceipt(*client);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.id, id);
  EXPECT_EQ(r->info.message_state, smpp::state::Undeliverable);
  EXPECT_EQ(r->text.stat, "UNDELIV");
}

TEST(EngineReceipts, EveryPartOfALongMessageHasItsOwnIdAndReceipt) {
  EngineProcess engine({"--receipt-delay", "0"});
  auto client = BoundClient(engine.Port());
  // At the usual 153 GSM characters for a part of a joined message, 400 split into 153, 153 and
  // 94.
  const auto parts = smpp::SplitIntoParts(smpp::EncodeText(std::u16string(400, u'x')), 42);
  ASSERT_EQ(parts.size(), 3u);
  std::set<std::string> ids;
  for (const auto& part : parts) {
    auto sm = TextMessage("+4916000001", part, 0x01);
    // Tells the engine that short_message starts with a user data header; without the flag those
    // octets would count as text.
    sm.esm_class = smpp::esm::UdhIndicator;
    ids.insert(SubmitOk(*client, sm));
  }
  // A set drops duplicates, so equal sizes prove that no two parts share an id.
  EXPECT_EQ(ids.size(), parts.size());
  std::set<std::string> receipted;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto r = NextReceipt(*client);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->info.message_state, smpp::state::Delivered);
    receipted.insert(r->info.id);
  }
  // Comparing sets leaves the order of the receipts open. As many are read as there are parts, so
  // a repeated receipt would leave another id missing.
  EXPECT_EQ(receipted, ids);
}

// The receipt goes to the submitting session when it can take it, else to another receiving
// session of the account, else it waits until one binds.
TEST(EngineReceipts, GoToTheSubmitterFirst) {
  EngineProcess engine({"--receipt-delay", "0"});
  // Bound before the submitter, so a choice by bind order alone would pick the wrong session.
  auto receiver = BoundClient(engine.Port(), "admin", "", cmd::BindReceiver);
  auto submitter = BoundClient(engine.Port());
  const std::string id = SubmitOk(*submitter, TextMessage("+4916000001", "mine", 0x01));
  const auto r = NextReceipt(*submitter);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.id, id);
  // Nothing went to the receiver: an enquire_link answered behind it would have come after.
  ASSERT_TRUE(receiver->Request(smpp::MakeEnquireLink(0)));
  // Request has already read everything up to its answer and queued any deliver_sm, so a look
  // without waiting is enough.
  EXPECT_FALSE(receiver->NextDeliver(0ms));
}

TEST(EngineReceipts, GoToAnotherReceiverOfTheAccountWhenTheSubmitterCannotTakeThem) {
  EngineProcess engine({"--receipt-delay", "0"});
  auto receiver = BoundClient(engine.Port(), "admin", "", cmd::BindReceiver);
  // A transmitter bind cannot receive deliver_sm, which leaves the receiver as the one session
  // able to take the receipt.
  auto transmitter = BoundClient(engine.Port(), "admin", "", cmd::BindTransmitter);
  const std::string id = SubmitOk(*transmitter, TextMessage("+4916000001", "for the receiver", 0x01));
  const auto r = NextReceipt(*receiver);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.id, id);
}

// A client with a transmitter and a receiver bind learns a message id from submit_sm_resp on the
// one and must have it before the receipt that names it comes on the other. Many submits in one
// write are handled in one batch, whose responses go out together at its end: the receipts of
// the first ones must wait for that write.
TEST(EngineReceipts, OnAnotherBindNeverComeBeforeTheResponseThatNamesTheirId) {
  EngineProcess engine({"--receipt-delay", "0"});
  auto receiver = BoundClient(engine.Port(), "admin", "", cmd::BindReceiver);
  auto transmitter = BoundClient(engine.Port(), "admin", "", cmd::BindTransmitter);
  constexpr int kSubmits = 500;
  std::string batch;
  // Encodes all submits into one buffer. Request would wait for each response and so never build
  // up a batch; sequence numbers are therefore drawn by hand.
  for (int i = 0; i < kSubmits; ++i)
    smpp::Encode(smpp::Pdu{cmd::SubmitSm, 0, transmitter->NextSeq(),
                           TextMessage("+4916000001", "in order " + std::to_string(i), 0x11)},
                 batch);
  transmitter->SendBytes(batch);

  std::set<std::string> answered;
  const auto isSubmitResp = [](const smpp::Pdu& p) { return p.command_id == cmd::SubmitSmResp; };
  // 0x11 asks for two receipts for each submit, so 500 submits make 1000.
  for (int receipts = 0; receipts < 2 * kSubmits; ++receipts) {
    const auto r = NextReceipt(*receiver);
    ASSERT_TRUE(r) << "receipt " << receipts << " of " << 2 * kSubmits << " did not come";
    // Whatever the engine wrote to the transmitter before this receipt has arrived by now.
    transmitter->ReadArrived();
    // ReadArrived has to come first: with 0ms Next searches what is already queued and does not
    // wait for the socket. The loop empties the queue of responses before the receipt's id is
    // looked up.
    while (const auto resp = transmitter->Next(isSubmitResp, 0ms)) {
      ASSERT_EQ(resp->command_status, st::ROK);
      answered.insert(std::get<smpp::SmResp>(resp->body).message_id);
    }
    ASSERT_TRUE(answered.count(r->info.id))
        << r->text.stat << " receipt for " << r->info.id << " came before the submit_sm_resp that names it ("
        << answered.size() << " of " << kSubmits << " responses read then)";
  }
}

TEST(EngineReceipts, WaitForAReceiverToBind) {
  EngineProcess engine({"--receipt-delay", "0"});
  std::string id;
  {
    // The inner scope destroys the client, and its destructor closes the link while the receipt
    // has no session to go to.
    auto transmitter = BoundClient(engine.Port(), "admin", "", cmd::BindTransmitter);
    id = SubmitOk(*transmitter, TextMessage("+4916000001", "held", 0x01));
  }
  // Waits until the engine has noticed the close, so the new bind does not overlap with the old
  // session.
  ASSERT_TRUE(engine.WaitForLine("closed", 5s));
  auto later = BoundClient(engine.Port());
  const auto r = NextReceipt(*later);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.id, id);
  ExpectCleanExit(engine);
}

// Each spoil function damages one aspect of an otherwise good message, so the status returned can
// be put down to that change.
struct InvalidSubmitCase {
  const char* name;
  std::function<void(smpp::ShortMessage&)> spoil;
  std::uint32_t expected;
};

void PrintTo(const InvalidSubmitCase& c, std::ostream* os) { *os << c.name; }

class InvalidSubmit : public ::testing::TestWithParam<InvalidSubmitCase> {};

TEST_P(InvalidSubmit, IsRefusedWithoutReceiptOrDelivery) {
  const auto& c = GetParam();
  EngineProcess engine({"--receipt-delay", "0"});
  auto client = BoundClient(engine.Port());
  // Asks for both receipts, so a message accepted by mistake would send its ENROUTE ahead of the
  // marker's receipt.
  auto sm = TextMessage("+19995550101", "spoiled", 0x11);
  c.spoil(sm);
  // Uses Submit rather than SubmitOk, which would record the expected refusal as a failure.
  const auto resp = client->Submit(sm);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, c.expected) << smpp::StatusText(resp->command_status);
  // Refused submits are neither echoed nor receipted: the marker's receipt comes first.
  const std::string marker = SubmitOk(*client, TextMessage("+4916000001", "marker", 0x01));
  // Takes the first deliver_sm of any kind, so an echo of the refused message would fail here as
  // well, as not being a receipt.
  const auto r = NextReceipt(*client);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.id, marker);
}

// 0xFB is 1111 1011 in binary: the message class group with its reserved bit, 0x08, set. In the
// last case the text "spoiled" stays in short_message while the payload TLV is added, so the
// message carries its content twice.
INSTANTIATE_TEST_SUITE_P(
    Engine, InvalidSubmit,
    ::testing::Values(
        InvalidSubmitCase{"no_destination", [](smpp::ShortMessage& sm) { sm.destination_addr.clear(); },
                          st::RINVDSTADR},
        InvalidSubmitCase{"reserved_data_coding", [](smpp::ShortMessage& sm) { sm.data_coding = 0x0B; }, st::RINVDCS},
        InvalidSubmitCase{"reserved_message_class_bit", [](smpp::ShortMessage& sm) { sm.data_coding = 0xFB; },
                          st::RINVDCS},
        InvalidSubmitCase{"payload_and_short_message",
                          [](smpp::ShortMessage& sm) { sm.tlvs.Set(smpp::tag::MessagePayload, "also here"); },
                          st::RINVMSGLEN}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tavro::test
