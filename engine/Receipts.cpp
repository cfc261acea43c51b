#include "engine/Receipts.h"

#include <ctime>

#include "smpp/Codec.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::engine {
namespace {

constexpr std::size_t kReceiptTextChars = 20;

std::string FormatMinute(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%y%m%d%H%M", &tm);
  return buf;
}

// The characters that read the same in ASCII and in the GSM default alphabet, so the receipt
// text means the same to a client whichever way it reads data_coding 0.
bool SameInAsciiAndGsm(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u' ' && c <= u'?' && c != u'$');
}

}  // namespace

std::string ReceiptText(const smpp::ShortMessage& sm) {
  std::string part;
  std::string_view payload = smpp::MessageOctets(sm);
  // Only a part of a long message has a header to skip (ReadPart also reads the SAR TLVs).
  if ((sm.esm_class & smpp::esm::UdhIndicator) || sm.tlvs.Find(smpp::tag::SarMsgRefNum))
    if (smpp::ReadPart(sm, part)) payload = part;
  // Decoding a whole long message for twenty characters would cost more than the rest of the
  // receipt: decode a few more octets than characters wanted (two per character for UCS2), and
  // twice as many only when GSM escapes left too few characters.
  const std::size_t perChar = sm.data_coding == smpp::coding::Ucs2 ? 2 : 1;
  std::u16string text = smpp::DecodeText(sm.data_coding, payload.substr(0, perChar * kReceiptTextChars + 4));
  if (text.size() < kReceiptTextChars && payload.size() > perChar * kReceiptTextChars + 4)
    text = smpp::DecodeText(sm.data_coding, payload.substr(0, 2 * perChar * kReceiptTextChars + 4));
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kReceiptTextChars; ++i)
    out += SameInAsciiAndGsm(text[i]) ? static_cast<char>(text[i]) : '?';
  return out;
}

const std::string& ReceiptDates::Now() {
  const std::time_t t = std::time(nullptr);
  if (t / 60 != minute_) {
    minute_ = t / 60;
    text_ = FormatMinute(t);
  }
  return text_;
}

std::string ReceiptDates::After(std::chrono::milliseconds delay) {
  if (delay < std::chrono::seconds(1)) return Now();
  return FormatMinute(std::time(nullptr) + std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

smpp::ShortMessage MakeReceipt(const smpp::ShortMessage& submitted, const std::string& id, const std::string& stat,
                               bool intermediate, const std::string& submitDate, const std::string& doneDate,
                               const std::string& text) {
  smpp::ShortMessage sm;
  // From the message's destination back to its source.
  smpp::SetAddresses(sm, smpp::DestinationOf(submitted), smpp::SourceOf(submitted));
  sm.data_coding = smpp::coding::SmscDefault;

  smpp::Receipt receipt;
  receipt.id = id;
  const bool delivered = stat == "DELIVRD";
  receipt.dlvrd = delivered ? "001" : "000";
  receipt.err = delivered || intermediate ? "000" : "001";
  receipt.submit_date = submitDate;
  receipt.done_date = doneDate;
  receipt.stat = stat;
  receipt.text = text;
  smpp::WriteReceipt(sm, receipt, intermediate);
  return sm;
}

Delivery RestatedReceipt(const Delivery& final, const std::string& stat, const std::string& doneDate) {
  smpp::Pdu pdu;
  smpp::DecodeError error;
  if (smpp::DecodeOne(final.pdu, pdu, error) != smpp::DecodeStatus::Ok) return final;
  const auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
  const auto text = sm ? smpp::ParseReceiptText(smpp::MessageOctets(*sm)) : std::nullopt;
  if (!text) return final;
  // A receipt goes from the message's destination to its source.
  smpp::ShortMessage submitted;
  smpp::SetAddresses(submitted, smpp::DestinationOf(*sm), smpp::SourceOf(*sm));
  Delivery out =
      MakeDelivery(MakeReceipt(submitted, text->id, stat, false, text->submit_date, doneDate, text->text), true);
  out.after = final.after;
  out.messageId = final.messageId;
  out.kind = final.kind;
  return out;
}

ReceiptSchedule::ReceiptSchedule(asio::io_context& io, Clock& clock, std::chrono::milliseconds delay, Fire fire)
    : clock_(clock), timer_(io.get_executor(), clock), delay_(delay), fire_(std::move(fire)) {}

void ReceiptSchedule::Add(Due due) {
  if (cancelled_) return;
  queue_.emplace_back(clock_.Now() + delay_, std::move(due));
  if (!armed_) Arm();
}

void ReceiptSchedule::Cancel() {
  cancelled_ = true;
  queue_.clear();
  timer_.Cancel();
}

void ReceiptSchedule::Arm() {
  armed_ = true;
  timer_.ExpiresAt(queue_.front().first);
  timer_.AsyncWait([this](const std::error_code& ec) {
    armed_ = false;
    if (!ec && !cancelled_) OnTimer();
  });
}

void ReceiptSchedule::OnTimer() {
  const auto now = clock_.Now();
  while (!queue_.empty() && queue_.front().first <= now) {
    Due due = std::move(queue_.front().second);
    queue_.pop_front();
    fire_(std::move(due));
    if (cancelled_) return;
  }
  if (!queue_.empty()) Arm();
}

}  // namespace tavro::engine
