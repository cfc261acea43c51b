// The session's receiving side: deliver_sm and data_sm as a delivery receipt or as an incoming
// message.
#include "driver/SessionReceiver.h"

#include "driver/IncomingEnvelope.h"
#include "envelope/unEnvelope.h"
#include "smpp/Codec.h"
#include "smpp/Gsm0338.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

// How often receipts tracked for old messages are looked at, to drop those past their age.
constexpr std::chrono::seconds kReceiptSweep{30};

ReceiptTracker::Limits ReceiptLimits(const Config& config) {
  ReceiptTracker::Limits limits{config.receipt_max_tracked, config.receipt_max_age, config.receipt_max_held,
                                config.receipt_hold};
  limits.textBase = config.receipt_id_text;
  limits.tlvBase = config.receipt_id_tlv;
  return limits;
}

}  // namespace

SessionReceiver::SessionReceiver(asio::io_context& io, const Config& config, Owner& owner, NotificationBacklog& backlog,
                                 ReceiptBook::Sink& sink, const Login& login, Link& transmitter, std::int32_t instance)
    : config_(config),
      owner_(owner),
      backlog_(backlog),
      login_(login),
      transmitter_(transmitter),
      book_(io, config, sink, instance),
      receiptsDue_(io, [this] { OnReceiptsDue(); }),
      reassembler_(config.reassembly_max_age, config.reassembly_max_pending) {}

void SessionReceiver::SetLimits(const Config& config) {
  receipts_.SetLimits(ReceiptLimits(config));
  reassembler_.SetLimits(config.reassembly_max_age, config.reassembly_max_pending);
}

void SessionReceiver::OnDeliver(Link& link, const smpp::Pdu& pdu) {
  const Link::State state = link.GetState();
  if (state != Link::State::Bound && state != Link::State::Unbinding) {
    link.Write(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RINVBNDSTS));
    owner_.Protocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
                    " before the login was complete; it was answered with generic_nack");
    return;
  }
  // Once a write has failed no answer can reach the SMSC, which will deliver this again: raising
  // it now would make that a duplicate.
  if (link.WriteFailed()) return;
  if (owner_.Retired()) {
    // Nobody is there to take it: the SMSC keeps it and delivers it again later, on another
    // bind. Its tracked messages stay where they are for that.
    link.Write(smpp::MakeResponse(pdu, smpp::status::RXTAPPN));
    return;
  }
  const auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
  if (sm == nullptr) {
    link.Write(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RINVMSGLEN));
    owner_.Protocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
                    " without a body; it was answered with generic_nack");
    return;
  }
  NotificationBacklog::Trail trail;
  if (config_.interface_version >= 0x34) owner_.NoteCongestion(sm->tlvs);
  // An SMPP 3.3 link reads its receipts from their text alone.
  const smpp::ReceiptReading reading{config_.interface_version >= 0x34, config_.default_alphabet};
  if (auto receipt = smpp::ReadReceipt(*sm, reading)) {
    HandleReceipt(*sm, {receipt->tlv_id, receipt->text_id}, receipt->message_state);
  } else {
    HandleIncoming(*sm);
  }
  // Only once the component has taken the notification (the owner's, for a receipt told
  // through the instance that sent its message): what the SMSC has an answer for must never be
  // lost here. (A part kept for joining is answered at once: the reassembler holds it.)
  trail.Answer(backlog_, HeldAnswer{answers_, &link, link.ConnectionNumber(), pdu.sequence_number, pdu.command_id});
}

void SessionReceiver::HandleReceipt(const smpp::ShortMessage& sm, ReceiptTracker::Ids ids, std::uint8_t state) {
  const Clock::time_point now = Clock::now();
  book_.OnReceipt(ids, state, transmitter_.Window().Submits() > 0,
                  smpp::FromWireAddress(sm.source_addr_ton, sm.source_addr_npi, sm.source_addr),
                  smpp::FromWireAddress(sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr));
  WatchReceipts(now);
}

void SessionReceiver::HandleIncoming(const smpp::ShortMessage& sm) {
  const std::optional<smpp::PartInfo> part = smpp::ReadPart(sm, part_);
  // Packed GSM is unpacked part by part, each behind the fill bits of its own UDH, and read on as
  // septets, one per octet.
  smpp::DefaultAlphabet alphabet = config_.default_alphabet;
  if (alphabet == smpp::DefaultAlphabet::GsmPacked && part && smpp::IsGsmCoding(sm.data_coding, alphabet)) {
    const std::string_view whole = smpp::MessageOctets(sm);
    const std::size_t udh = whole.size() - part_.size();
    part_ = smpp::gsm::Unpack(part_, udh == 0 ? 0 : smpp::gsm::FillBits(udh));
    alphabet = smpp::DefaultAlphabet::Gsm;
  }
  std::optional<std::string> joined;
  std::string_view octets;
  if (part && part->total > 1) {
    joined = reassembler_.Add(sm.source_addr, sm.destination_addr, *part, part_);
    if (!joined) return;  // waits for the other parts
    octets = *joined;
  } else if (part) {
    octets = part_;
  } else {
    octets = smpp::MessageOctets(sm);
    // A UDH of another kind (ports, for instance) is not part of the text.
    std::size_t udh = 0;
    if ((sm.esm_class & smpp::esm::UdhIndicator) != 0 && !octets.empty() &&
        static_cast<std::size_t>(static_cast<unsigned char>(octets[0])) + 1 <= octets.size()) {
      udh = static_cast<unsigned char>(octets[0]) + 1u;
      octets.remove_prefix(udh);
    }
    if (alphabet == smpp::DefaultAlphabet::GsmPacked && udh != 0 && smpp::IsGsmCoding(sm.data_coding, alphabet)) {
      part_ = smpp::gsm::Unpack(octets, smpp::gsm::FillBits(udh));
      octets = part_;
      alphabet = smpp::DefaultAlphabet::Gsm;
    }
  }
  smpp::DecodeText(sm.data_coding, octets, text_, alphabet);
  const std::string originator = smpp::FromWireAddress(sm.source_addr_ton, sm.source_addr_npi, sm.source_addr);
  const std::string recipient = smpp::FromWireAddress(sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr);
  WriteIncomingMessageEnvelope(envelope_, IncomingFields{login_.user, originator, recipient, smscId_}, text_,
                               NextEnvelopeId());
  owner_.Notify("envelope", envelope_);
}

bool SessionReceiver::NotifyReport(const ReceiptTracker::Report& report, std::string_view originator,
                                   std::string_view recipient) {
  if (owner_.Retired()) return false;
  const bool placed = backlog_.NotifyReport(IncomingFields{login_.user, originator, recipient, smscId_},
                                            report.callbackId, report.code, NextEnvelopeId());
  if (backlog_.Crowded()) owner_.HoldReading(true);
  return placed;
}

ReceiptTracker::Handle SessionReceiver::Track(std::string callbackId, std::size_t parts, Clock::time_point now,
                                              std::uint64_t recipient) {
  const ReceiptTracker::Handle handle = receipts_.Open(std::move(callbackId), parts, now, recipient);
  WatchReceipts(now);
  return handle;
}

void SessionReceiver::WatchReceipts(Clock::time_point now) {
  if (receipts_.HeldCount() > 0) {
    if (auto held = receipts_.NextHeldExpiry()) receiptsDue_.NoLaterThan(*held);
  }
  if (receipts_.TrackedCount() > 0) receiptsDue_.NoLaterThan(now + kReceiptSweep);
}

void SessionReceiver::OnReceiptsDue() {
  const Clock::time_point now = Clock::now();
  receipts_.Expire(now);
  WatchReceipts(now);
}

void SessionReceiver::AnswerWriter::Write(const HeldAnswer& answer) {
  answer.link->Answer(answer.connection, answer.commandId, answer.sequence, answer.status);
}

}  // namespace tavro::driver
