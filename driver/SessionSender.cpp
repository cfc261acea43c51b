// The session's sending side: messages into the queue, parts onto the link as the window
// allows, what each answer means for its message, and the one place where a message ends.
#include "driver/SessionSender.h"

#include <algorithm>

#include "driver/RecipientKey.h"

namespace tavro::driver {

SessionSender::SessionSender(asio::io_context& io, const Config& config, Owner& owner, NotificationBacklog& backlog,
                             SessionEvents& events, ReceiptBook& book, Link& transmitter)
    : config_(config),
      owner_(owner),
      backlog_(backlog),
      events_(events),
      book_(book),
      link_(transmitter),
      queue_(io, config, [this] { owner_.Flush(); }) {
  submit_.command_id = smpp::cmd::SubmitSm;
  submit_.body = smpp::ShortMessage{};
}

void SessionSender::Submit(OutgoingMessage message, std::string_view notConnected) {
  // The link's addressing, for the submit and for the receipts that name these addresses back.
  if (config_.source_ton) message.source.ton = *config_.source_ton;
  if (config_.source_npi) message.source.npi = *config_.source_npi;
  if (config_.dest_ton) message.destination.ton = *config_.dest_ton;
  if (config_.dest_npi) message.destination.npi = *config_.dest_npi;
  // Encoded with the settings of the last "connect"; a link still on older ones that sends no
  // TLVs cannot carry the SAR or payload form.
  const bool needsTlvs = message.sar || message.payload;
  const std::uint64_t key = queue_.Accept(std::move(message));
  if (!notConnected.empty()) {
    // Accepted while the session was giving up on its login: it cannot go anywhere now.
    Finish(key, false, notConnected);
    return;
  }
  if (needsTlvs && config_.interface_version < 0x34) {
    Finish(key, false,
           "this link (interface_version 0x33) sends no optional parameters, which the message's long form needs; "
           "disconnect and connect again to use the links file's settings");
    return;
  }
  queue_.Enqueue(key);
}

void SessionSender::Pump() {
  if (!link_.Writable() || !queue_.Waiting()) return;
  const Clock::time_point now = Clock::now();
  PartRef ref{};
  while (link_.Window().Room() > 0) {
    const MessageLedger::Entry* entry = queue_.Next(ref, now);
    if (entry == nullptr) break;
    WriteSubmit(ref, *entry, now);
  }
}

void SessionSender::WriteSubmit(const PartRef& ref, const MessageLedger::Entry& entry, Clock::time_point now) {
  const OutgoingMessage& m = entry.message;
  smpp::ShortMessage& sm = std::get<smpp::ShortMessage>(submit_.body);
  smpp::SetAddresses(sm, m.source, m.destination);
  sm.esm_class = m.udh ? smpp::esm::UdhIndicator : 0;
  sm.service_type = config_.service_type;
  sm.protocol_id = config_.protocol_id;
  sm.priority_flag = config_.priority;
  sm.validity_period = config_.validity_period;
  sm.registered_delivery = RegisteredDeliveryFlags(config_.registered_delivery);
  sm.data_coding = m.dataCoding;
  sm.tlvs.items.clear();
  if (m.payload) {
    sm.short_message.clear();
    sm.tlvs.Set(smpp::tag::MessagePayload, m.parts[ref.part]);
  } else {
    sm.short_message = m.parts[ref.part];
  }
  if (m.sar) {
    sm.tlvs.SetU16(smpp::tag::SarMsgRefNum, m.reference);
    sm.tlvs.SetU8(smpp::tag::SarTotalSegments, static_cast<std::uint8_t>(m.parts.size()));
    sm.tlvs.SetU8(smpp::tag::SarSegmentSeqnum, static_cast<std::uint8_t>(ref.part + 1));
  }
  link_.Submit(submit_, Request{RequestKind::Submit, ref.part, ref.message, ref.ordinal}, now);
}

void SessionSender::OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request) {
  const auto* body = std::get_if<smpp::SmResp>(&resp.body);
  if (body != nullptr && config_.interface_version >= 0x34) NoteCongestion(body->tlvs, true);
  MessageLedger::Entry* entry = queue_.Find(request.message);
  if (entry == nullptr) return;  // another part already ended it
  const std::uint32_t status = resp.command_status;

  if (status == smpp::status::ROK) {
    queue_.Accepted();
    const Clock::time_point now = Clock::now();
    const std::size_t parts = entry->message.parts.size();
    // Without receipts asked for, none will come: nothing to track.
    if (entry->receipts == 0 && config_.registered_delivery != ReceiptRequest::None) {
      // Its receipts come from its recipient: an id the SMSC hands out again finds this one only from there.
      entry->receipts =
          owner_.TrackReceipts(entry->message.callbackId, parts, now, RecipientHash(entry->message.destination.digits));
    }
    std::string id = body != nullptr ? body->message_id : std::string();
    book_.AddPart(entry->receipts, request.part, id);
    entry->messageIds[request.part] = std::move(id);
    if (++entry->accepted < parts) return;

    ids_.clear();
    for (const std::string& part : entry->messageIds) {
      if (!ids_.empty()) ids_.push_back(',');
      ids_ += part;
    }
    const ReceiptTracker::Handle handle = entry->receipts;
    // A receipt is the reverse of its message: from the recipient to the sender.
    const std::string from = smpp::FromWireAddress(entry->message.destination.ton, entry->message.destination.npi,
                                                   entry->message.destination.digits);
    const std::string to =
        smpp::FromWireAddress(entry->message.source.ton, entry->message.source.npi, entry->message.source.digits);
    book_.Accepted(handle, entry->messageIds, from, to, request.message, ids_);
    return;
  }

  if (status == smpp::status::RTHROTTLED || status == smpp::status::RMSGQFUL) {
    if (!link.IsBound()) {
      Finish(request.message, false, "disconnected before it was sent");
      return;
    }
    if (entry->refusals.empty()) entry->refusals.assign(entry->message.parts.size(), 0);
    if (++entry->refusals[request.part] > config_.throttle_retry_limit) {
      Finish(request.message, false, "the message engine kept refusing it: " + smpp::StatusText(status));
    } else {
      queue_.Refused(PartRef{request.message, request.part, request.ordinal}, Clock::now());
    }
    return;
  }
  Finish(request.message, false, "the message engine refused it: " + smpp::StatusText(status));
}

void SessionSender::NoteCongestion(const smpp::TlvList& tlvs, bool submitResponse) {
  const std::optional<std::uint8_t> state = tlvs.U8(smpp::tag::CongestionState);
  if (!state && !submitResponse) return;
  // SMPP 5.0: below 80 the SMSC has room, 80 to 89 it is at its best, from 90 it nears
  // congestion, at 100 it is congested. The link keeps a tenth of its rate even then, so that
  // the SMSC's own throttling answers, not silence.
  const unsigned level = state ? std::min<unsigned>(*state, 100) : 0;
  SetCongestionShare(level < 90 ? 100 : std::max(10u, (100 - level) * 10));
}

void SessionSender::SetCongestionShare(unsigned percent) {
  if (percent == congestionShare_) return;
  owner_.Log().At(LogLevel::Info, [&] {
    return "the message engine's congestion leaves " + std::to_string(percent) + " % of the link's " +
           (config_.throughput > 0 ? "rate" : "window");
  });
  congestionShare_ = percent;
  if (config_.throughput > 0) {
    queue_.SetShare(percent);
  } else {
    link_.Window().SetSubmitLimit(std::max<std::size_t>(1, config_.window * percent / 100));
  }
}

void SessionSender::OnBound() {
  queue_.OnBound();
  SetCongestionShare(100);  // a new bind starts at the full rate
}

void SessionSender::Finish(std::uint64_t key, bool ok, std::string_view detail) {
  std::optional<MessageLedger::Entry> entry = queue_.Take(key);
  if (!entry) return;
  if (!ok && entry->receipts != 0) book_.Tracker().Drop(entry->receipts);
  events_.MessageEnded();
  notice_.assign(entry->message.smsId).append(";").append(detail);
  const char* command = ok ? "sendSuccess" : "sendFailed";
  if (entry->notice != 0) {
    // Its place among the notifications was kept while its entry was being written.
    backlog_.Fill(entry->notice, command, notice_);
    if (backlog_.Crowded()) owner_.HoldReading(true);
    return;
  }
  owner_.Notify(command, notice_);
}

void SessionSender::Persisting(std::uint64_t message) {
  MessageLedger::Entry* entry = queue_.Find(message);
  if (entry == nullptr) return;
  entry->notice = backlog_.Reserve();
  if (backlog_.Crowded()) owner_.HoldReading(true);
}

void SessionSender::FailOutstanding(const std::string& reason) {
  link_.Window().Clear([&](const Request& request) { Finish(request.message, false, reason); });
}

void SessionSender::FailQueued(const std::string& reason) {
  for (std::uint64_t key : queue_.TakeWaiting()) Finish(key, false, reason);
}

}  // namespace tavro::driver
