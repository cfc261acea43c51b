// The session's sending side: messages into the queue, parts onto the link as the window
// allows, what each answer means for its message, and the one place where a message ends.
#include "driver/RecipientKey.h"
#include "driver/Session.h"

namespace tavro::driver {

void Session::Submit(OutgoingMessage message) {
  const std::uint64_t key = queue_.Accept(std::move(message));
  if (!wanted_) {
    // Accepted while the session was giving up on its login: it cannot go anywhere now.
    Finish(key, false, gaveUpReason_.empty() ? std::string("not connected") : gaveUpReason_);
    return;
  }
  queue_.Enqueue(key);
}

void Session::Flush() {
  Pump(link_);
  link_.StartWrite();
  if (split_) receiver_->StartWrite();
}

void Session::Pump(Link& link) {
  // Submits go on the transceiver, or on the transmitter once both sessions are bound.
  if (&link != &link_ || !AllBound() || !link.Writable() || !queue_.Waiting()) return;
  const Clock::time_point now = Clock::now();
  PartRef ref{};
  while (link.Window().Room() > 0) {
    const MessageLedger::Entry* entry = queue_.Next(ref, now);
    if (entry == nullptr) break;
    WriteSubmit(link, ref, *entry, now);
  }
}

void Session::WriteSubmit(Link& link, const PartRef& ref, const MessageLedger::Entry& entry, Clock::time_point now) {
  const OutgoingMessage& m = entry.message;
  smpp::ShortMessage& sm = std::get<smpp::ShortMessage>(submit_.body);
  sm.source_addr_ton = m.source.ton;
  sm.source_addr_npi = m.source.npi;
  sm.source_addr = m.source.digits;
  sm.dest_addr_ton = m.destination.ton;
  sm.dest_addr_npi = m.destination.npi;
  sm.destination_addr = m.destination.digits;
  sm.esm_class = m.udh ? smpp::esm::UdhIndicator : 0;
  sm.registered_delivery = RegisteredDeliveryFlags(config_.registered_delivery);
  sm.data_coding = m.dataCoding;
  sm.short_message = m.parts[ref.part];
  link.Submit(submit_, Request{RequestKind::Submit, ref.part, ref.message, ref.ordinal}, now);
}

void Session::OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request) {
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
          receipts_.Open(entry->message.callbackId, parts, now, RecipientHash(entry->message.destination.digits));
      WatchReceipts(now);
    }
    const auto* body = std::get_if<smpp::SmResp>(&resp.body);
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
    } else if (++entry->refusals[request.part] > config_.throttle_retry_limit) {
      Finish(request.message, false, "the message engine kept refusing it: " + smpp::StatusText(status));
    } else {
      queue_.Refused(PartRef{request.message, request.part, request.ordinal}, Clock::now());
    }
    return;
  }
  Finish(request.message, false, "the message engine refused it: " + smpp::StatusText(status));
}

void Session::OnSubmitFailed(Link&, const Request& request, const std::string& reason) {
  Finish(request.message, false, reason);
}

void Session::Finish(std::uint64_t key, bool ok, std::string_view detail) {
  std::optional<MessageLedger::Entry> entry = queue_.Take(key);
  if (!entry) return;
  if (!ok && entry->receipts != 0) receipts_.Drop(entry->receipts);
  events_->MessageEnded();
  notice_.assign(entry->message.smsId).append(";").append(detail);
  const char* command = ok ? "sendSuccess" : "sendFailed";
  if (entry->notice != 0) {
    // Its place among the notifications was kept while its entry was being written.
    backlog_.Fill(entry->notice, command, notice_);
    if (backlog_.Crowded()) HoldReading(true);
    return;
  }
  Notify(command, notice_);
}

void Session::Persisting(std::uint64_t message) {
  MessageLedger::Entry* entry = queue_.Find(message);
  if (entry == nullptr) return;
  entry->notice = backlog_.Reserve();
  if (backlog_.Crowded()) HoldReading(true);
}

void Session::FailOutstanding(const std::string& reason) {
  link_.Window().Clear([&](const Request& request) { Finish(request.message, false, reason); });
}

void Session::FailQueued(const std::string& reason) {
  for (std::uint64_t key : queue_.TakeWaiting()) Finish(key, false, reason);
}

}  // namespace tavro::driver
