// The session's sending side: the queue, the window of outstanding submits, throttling, and
// the one place where a message ends.
#include <algorithm>

#include "driver/Session.h"

namespace tavro::driver {

void Session::Submit(OutgoingMessage message) {
  const std::uint64_t key = ledger_.Add(std::move(message));
  if (!wanted_) {
    // Accepted while the session was giving up on its login: it cannot go anywhere now.
    Finish(key, false, gaveUpReason_.empty() ? std::string("not connected") : gaveUpReason_);
    return;
  }
  queue_.push_back(key);
}

void Session::Flush() {
  Pump();
  StartWrite();
  Rearm();
}

void Session::Pump() {
  if (state_ != State::Bound || paused_) return;
  if (retry_.empty() && queue_.empty()) return;
  const Clock::time_point now = Clock::now();
  while (submitsOutstanding_ < config_.window) {
    if (!retry_.empty()) {
      const PartRef ref = retry_.front();
      retry_.pop_front();
      if (MessageLedger::Entry* entry = ledger_.Find(ref.message)) WriteSubmit(ref, *entry, now);
      continue;
    }
    if (queue_.empty()) break;
    MessageLedger::Entry* entry = ledger_.Find(queue_.front());
    if (entry == nullptr || entry->written >= entry->message.parts.size()) {
      queue_.pop_front();  // ended meanwhile (a part failed), or fully written
      continue;
    }
    const PartRef ref{queue_.front(), static_cast<std::uint32_t>(entry->written), ++ordinal_};
    if (++entry->written == entry->message.parts.size()) queue_.pop_front();
    WriteSubmit(ref, *entry, now);
  }
}

void Session::WriteSubmit(const PartRef& ref, MessageLedger::Entry& entry, Clock::time_point now) {
  const OutgoingMessage& m = entry.message;
  smpp::ShortMessage& sm = std::get<smpp::ShortMessage>(submit_.body);
  sm.source_addr_ton = m.source.ton;
  sm.source_addr_npi = m.source.npi;
  sm.source_addr = m.source.digits;
  sm.dest_addr_ton = m.destination.ton;
  sm.dest_addr_npi = m.destination.npi;
  sm.destination_addr = m.destination.digits;
  sm.esm_class = m.udh ? smpp::esm::UdhIndicator : 0;
  sm.registered_delivery = 0x11;  // final receipt and intermediate notifications
  sm.data_coding = m.dataCoding;
  sm.short_message = m.parts[ref.part];
  const std::uint32_t seq = NextSequence();
  submit_.sequence_number = seq;
  Write(submit_);
  Track(seq, Request{RequestKind::Submit, ref.part, ref.message, ref.ordinal}, now);
  ++submitsOutstanding_;
}

void Session::OnSubmitResp(const smpp::Pdu& pdu, const Request& request) {
  MessageLedger::Entry* entry = ledger_.Find(request.message);
  if (entry == nullptr) return;  // another part already ended it
  const std::uint32_t status = pdu.command_status;

  if (status == smpp::status::ROK) {
    pause_ = config_.throttle_pause;
    const Clock::time_point now = Clock::now();
    const std::size_t parts = entry->message.parts.size();
    if (entry->receipts == 0) entry->receipts = receipts_.Open(entry->message.callbackId, parts, now);
    const auto* resp = std::get_if<smpp::SmResp>(&pdu.body);
    std::string id = resp != nullptr ? resp->message_id : std::string();
    receipts_.AddPart(entry->receipts, request.part, id, now);
    entry->messageIds[request.part] = std::move(id);
    if (++entry->accepted < parts) return;

    std::string ids;
    for (const std::string& part : entry->messageIds) {
      if (!ids.empty()) ids.push_back(',');
      ids += part;
    }
    const ReceiptTracker::Handle handle = entry->receipts;
    // A receipt is the reverse of its message: from the recipient to the sender.
    const std::string from = smpp::FromWireAddress(entry->message.destination.ton, entry->message.destination.npi,
                                                   entry->message.destination.digits);
    const std::string to =
        smpp::FromWireAddress(entry->message.source.ton, entry->message.source.npi, entry->message.source.digits);
    Finish(request.message, true, ids);
    for (const ReceiptTracker::Report& report : receipts_.Ready(handle)) NotifyReport(report, from, to);
    return;
  }

  if (status == smpp::status::RTHROTTLED || status == smpp::status::RMSGQFUL) {
    if (state_ != State::Bound) {
      Finish(request.message, false, "disconnected before it was sent");
    } else if (++entry->refusals[request.part] > config_.throttle_retry_limit) {
      Finish(request.message, false, "the message engine kept refusing it: " + smpp::StatusText(status));
    } else {
      InsertRetry(PartRef{request.message, request.part, request.ordinal});
      PauseLink(Clock::now());
    }
    return;
  }
  Finish(request.message, false, "the message engine refused it: " + smpp::StatusText(status));
}

void Session::Finish(std::uint64_t key, bool ok, const std::string& detail) {
  std::optional<MessageLedger::Entry> entry = ledger_.Take(key);
  if (!entry) return;
  if (!ok && entry->receipts != 0) receipts_.Drop(entry->receipts);
  events_->MessageEnded();
  events_->Notify(ok ? "sendSuccess" : "sendFailed", entry->message.smsId + ";" + detail);
}

void Session::FailOutstanding(const std::string& reason) {
  // In the order they were written, so the host hears of them as it sent them.
  for (const auto& [seq, deadline] : deadlines_) {
    auto it = outstanding_.find(seq);
    if (it == outstanding_.end()) continue;
    if (it->second.kind == RequestKind::Submit) Finish(it->second.message, false, reason);
  }
  outstanding_.clear();
  deadlines_.clear();
  submitsOutstanding_ = 0;
  enquireOutstanding_ = false;
}

void Session::FailQueued(const std::string& reason) {
  std::vector<std::uint64_t> keys;
  keys.reserve(retry_.size() + queue_.size());
  for (const PartRef& ref : retry_) keys.push_back(ref.message);
  for (std::uint64_t key : queue_) keys.push_back(key);
  retry_.clear();
  queue_.clear();
  std::sort(keys.begin(), keys.end());  // ledger keys grow in the order messages were accepted
  for (std::uint64_t key : keys) Finish(key, false, reason);
}

void Session::InsertRetry(const PartRef& ref) {
  auto at = std::upper_bound(retry_.begin(), retry_.end(), ref.ordinal,
                             [](std::uint64_t ordinal, const PartRef& r) { return ordinal < r.ordinal; });
  retry_.insert(at, ref);
}

void Session::PauseLink(Clock::time_point now) {
  if (paused_) return;
  paused_ = true;
  pausedUntil_ = now + pause_;
  pause_ = std::min(pause_ * 2, config_.throttle_pause_max);
}

}  // namespace tavro::driver
