// The session's socket: batched writes, the read loop, and what each PDU from the SMSC means.
#include "driver/Session.h"

namespace tavro::driver {
namespace {

// Its id has no response bit, so without its own case in HandlePdu it would be answered with
// generic_nack like an unknown request.
constexpr std::uint32_t kAlertNotification = 0x00000102;

}  // namespace

// HandleResponse and HandleBadPdu compare an answer's command id with this before they let it end
// a request, so a matching sequence number alone is not enough.
std::uint32_t Session::ResponseTo(RequestKind kind) {
  switch (kind) {
    case RequestKind::Bind:
      return smpp::cmd::BindTransceiverResp;
    case RequestKind::Submit:
      return smpp::cmd::SubmitSmResp;
    case RequestKind::EnquireLink:
      return smpp::cmd::EnquireLinkResp;
    case RequestKind::Unbind:
      break;
  }
  return smpp::cmd::UnbindResp;
}

std::uint32_t Session::NextSequence() {
  const std::uint32_t seq = nextSeq_;
  // Sequence numbers run from 1 to 0x7FFFFFFF: after 0x7FFFFFFF comes 1, and the wrap never gives
  // 0.
  nextSeq_ = nextSeq_ >= 0x7FFFFFFFu ? 1 : nextSeq_ + 1;
  return seq;
}

void Session::Track(std::uint32_t seq, const Request& request, Clock::time_point now) {
  outstanding_[seq] = request;
  // Appended in sending order, so with an unchanged timeout the earliest deadline is in front. The
  // answer handlers erase from outstanding_ alone, so an entry here may belong to a request that
  // is already answered.
  deadlines_.emplace_back(seq, now + config_.response_timeout);
}

// Only adds to pending_. Nothing reaches the socket until StartWrite, which lets several PDUs go
// out in one write.
void Session::Write(const smpp::Pdu& pdu) { smpp::Encode(pdu, pending_); }

void Session::StartWrite() {
  // One write at a time: bytes sent while an async_write is under way could land in the middle of
  // its PDUs. What is pending then is picked up by OnWritten.
  if (!link_ || link_->writing || pending_.empty()) return;
  if (state_ == State::Resolving || state_ == State::Connecting) return;
  auto link = link_;
  // Straight to the socket when it takes it (it is non-blocking), so a batch can go out in the
  // middle of a read; whatever does not fit waits for the socket with async_write. A failure
  // takes the asynchronous road too, which reports it.
  asio::error_code direct;
  // If 1000 bytes are pending and the socket takes 600, those are erased and the other 400 go to
  // async_write. If it takes none and reports an error, all 1000 do.
  const std::size_t written = link->socket.write_some(asio::buffer(pending_), direct);
  if (!direct) {
    if (written == pending_.size()) {
      pending_.clear();
      return;
    }
    pending_.erase(0, written);
  }
  // The swap moves the bytes to a buffer that nobody changes until the write completes, and gives
  // pending_ the emptied one with its memory, so new PDUs can be added meanwhile.
  link->output.clear();
  link->output.swap(pending_);
  link->writing = true;
  // The handler holds both the session and the link, so the socket and the output buffer outlive a
  // link that is dropped during the write.
  asio::async_write(link->socket, asio::buffer(link->output),
                    [self = shared_from_this(), link](const asio::error_code& ec, std::size_t) {
                      self->OnWritten(link, ec);
                    });
}

void Session::OnWritten(const std::shared_ptr<Link>& link, const asio::error_code& ec) {
  link->writing = false;
  // The completion of a link that has since been closed or replaced must not touch the state of
  // the current one.
  if (link != link_) return;
  if (ec) {
    LinkFailed(ec.message());
    Rearm();
    return;
  }
  // The drain ends only when nothing is pending; if more was added during this write, StartWrite
  // sends it first and the next completion decides.
  if (state_ == State::Draining && pending_.empty()) {
    FinishDrain();
    Rearm();
    return;
  }
  StartWrite();
}

void Session::StartRead(const std::shared_ptr<Link>& link) {
  // The socket writes into input until the handler runs, so the buffer may be replaced only
  // between two reads, as OnRead does.
  link->socket.async_read_some(asio::buffer(link->input.get(), link->inputSize),
                               [self = shared_from_this(), link](const asio::error_code& ec, std::size_t n) {
                                 self->OnRead(link, ec, n);
                               });
}

void Session::OnRead(const std::shared_ptr<Link>& link, const asio::error_code& ec, std::size_t n) {
  if (link != link_) return;
  if (ec) {
    LinkFailed(ec == asio::error::eof ? std::string("the message engine closed the connection") : ec.message());
    Rearm();
    return;
  }
  lastRead_ = Clock::now();
  link->decoder.Feed(link->input.get(), n);
  // A read that filled the buffer suggests more is waiting, so the next one gets double the room:
  // 4096 bytes become 8192, until kMaxInput is reached. This must follow Feed, because the old
  // bytes go with the old buffer.
  if (n == link->inputSize && link->inputSize < kMaxInput) {
    link->inputSize *= 2;
    link->input = std::make_unique_for_overwrite<char[]>(link->inputSize);
  }
  smpp::Pdu pdu;
  smpp::DecodeError error;
  for (;;) {
    const smpp::DecodeStatus status = link->decoder.Next(pdu, error);
    if (status == smpp::DecodeStatus::NeedMore) break;
    if (status == smpp::DecodeStatus::Ok) {
      HandlePdu(pdu);
    } else if (status == smpp::DecodeStatus::BadBody) {
      HandleBadPdu(error);
    } else {
      // Unlike a bad body, this leaves no known start for the next PDU, so reading on is pointless
      // and the link is dropped.
      Protocol("The message engine sent data that is not SMPP (" + error.what + "); the link was dropped");
      LinkFailed("the message engine sent data that is not SMPP");
      break;
    }
    // Handling a PDU may have closed the link or begun a drain; PDUs still in the decoder are then
    // left alone. The local pointer keeps the decoder alive until the loop ends.
    if (link != link_ || state_ == State::Draining) break;
    // Refill the window while the rest of the batch is handled, so the SMSC is not kept
    // waiting for the receipts and notifications behind the responses. Only when a good part
    // of the window is free, to keep writes batched.
    if (!link->writing && state_ == State::Bound && config_.window - submitsOutstanding_ >= refill_) {
      const std::size_t before = submitsOutstanding_;
      Pump();
      if (submitsOutstanding_ != before) StartWrite();
    }
  }
  // The next read starts only after the whole batch is handled, and not at all while draining.
  // Flush follows on each way out of the loop.
  if (link == link_ && state_ != State::Draining) StartRead(link);
  Flush();
}

// ---- PDUs from the SMSC ----

void Session::HandlePdu(const smpp::Pdu& pdu) {
  switch (pdu.command_id) {
    case smpp::cmd::BindTransceiverResp:
    case smpp::cmd::SubmitSmResp:
    case smpp::cmd::EnquireLinkResp:
    case smpp::cmd::UnbindResp:
      HandleResponse(pdu);
      return;
    case smpp::cmd::GenericNack:
      HandleNack(pdu);
      return;
    case smpp::cmd::DeliverSm:
      HandleDeliver(pdu);
      return;
    case smpp::cmd::EnquireLink:
      // The answer only joins pending_ here and goes out with the next StartWrite.
      Write(smpp::MakeResponse(pdu, smpp::status::ROK));
      return;
    case smpp::cmd::Unbind:
      HandlePeerUnbind(pdu);
      return;
    case kAlertNotification:
      return;  // has no response, and tells a transceiver nothing it needs
    default:
      break;
  }
  // A response is never answered in SMPP, not even with generic_nack, so an unknown one is just
  // reported.
  if ((pdu.command_id & smpp::cmd::RespBit) != 0) {
    Protocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
             ", which answers nothing this client asked; it was ignored");
    return;
  }
  // Requests a client does not serve (submit_sm, binds, unknown commands).
  Write(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RINVCMDID));
  Protocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
           ", which a client does not accept; it was answered with generic_nack");
}

void Session::HandleResponse(const smpp::Pdu& pdu) {
  auto it = outstanding_.find(pdu.sequence_number);
  if (it == outstanding_.end()) {
    // A submit_sm_resp whose number is in late_ is dropped without a report to the host.
    if (pdu.command_id == smpp::cmd::SubmitSmResp && late_.count(pdu.sequence_number) != 0) return;
    Protocol("The message engine sent " + smpp::CommandName(pdu.command_id) + " with sequence number " +
             std::to_string(pdu.sequence_number) + ", which answers no request; it was ignored");
    return;
  }
  // Copied because the entry is erased before the request is used.
  const Request request = it->second;
  // The request stays outstanding after a wrong answer, so the right one can still end it and its
  // deadline still applies.
  if (ResponseTo(request.kind) != pdu.command_id) {
    Protocol("The message engine answered request " + std::to_string(pdu.sequence_number) + " with " +
             smpp::CommandName(pdu.command_id) + ", which does not fit it; it was ignored");
    return;
  }
  // Erased before the handlers run: they may fail everything outstanding, and this request would
  // then be ended twice.
  outstanding_.erase(it);
  switch (request.kind) {
    case RequestKind::Bind:
      if (state_ == State::Binding) OnBindResp(pdu);
      break;
    case RequestKind::Submit:
      // Counted down first, so the freed place in the window is visible to OnSubmitResp.
      --submitsOutstanding_;
      OnSubmitResp(pdu, request);
      break;
    case RequestKind::EnquireLink:
      enquireOutstanding_ = false;
      break;
    case RequestKind::Unbind:
      FinishUnbind();
      break;
  }
}

void Session::HandleNack(const smpp::Pdu& pdu) {
  const std::string what = "generic_nack (" + smpp::StatusText(pdu.command_status) + ")";
  auto it = outstanding_.find(pdu.sequence_number);
  if (it == outstanding_.end()) {
    Protocol("The message engine sent " + what + " for no request of this client");
    return;
  }
  const Request request = it->second;
  outstanding_.erase(it);
  switch (request.kind) {
    case RequestKind::Submit:
      // A nack for a submit_sm costs that message alone; the link stays up. A nacked bind below
      // closes the link and is retried.
      --submitsOutstanding_;
      Protocol("The message engine answered submit_sm with " + what);
      Finish(request.message, false, "the message engine could not read it: " + smpp::StatusText(pdu.command_status));
      break;
    case RequestKind::Bind:
      Protocol("The message engine answered bind_transceiver with " + what + ". Trying again.");
      CloseLink("the message engine refused the login");
      Report(Reported::Offline);
      AfterFailure();
      break;
    case RequestKind::EnquireLink:
      // An answer all the same: the link is alive.
      enquireOutstanding_ = false;
      Protocol("The message engine answered enquire_link with " + what);
      break;
    case RequestKind::Unbind:
      FinishUnbind();
      break;
  }
}

void Session::HandleBadPdu(const smpp::DecodeError& error) {
  const std::string name = smpp::CommandName(error.command_id);
  // A malformed request gets generic_nack. A malformed response cannot be answered, so the request
  // it belongs to is ended below instead of waiting for its deadline.
  if ((error.command_id & smpp::cmd::RespBit) == 0) {
    Write(smpp::MakeGenericNack(error.sequence_number, error.command_status));
    Protocol("The message engine sent a malformed " + name + " (" + error.what + "); it was answered with generic_nack");
    return;
  }
  Protocol("The message engine sent a malformed " + name + " (" + error.what + ")");
  auto it = outstanding_.find(error.sequence_number);
  if (it == outstanding_.end()) return;
  const Request request = it->second;
  if (ResponseTo(request.kind) != error.command_id) return;
  outstanding_.erase(it);
  switch (request.kind) {
    case RequestKind::Submit:
      --submitsOutstanding_;
      Finish(request.message, false, "the message engine's answer could not be read");
      break;
    case RequestKind::Bind:
      CloseLink("the message engine's answer could not be read");
      Report(Reported::Offline);
      AfterFailure();
      break;
    case RequestKind::EnquireLink:
      // Even an unreadable answer shows that the other side is still there.
      enquireOutstanding_ = false;
      break;
    case RequestKind::Unbind:
      FinishUnbind();
      break;
  }
}

void Session::HandlePeerUnbind(const smpp::Pdu& pdu) {
  // Written before the state is looked at, so the answer is pending in each of the cases below.
  Write(smpp::MakeResponse(pdu, smpp::status::ROK));
  switch (state_) {
    case State::Bound:
      events_->Notify("connectionLinkDown", "The link to the message engine was lost: the message engine ended the session");
      reported_ = Reported::Offline;
      FailOutstanding("the message engine ended the session before it answered; the message may have been sent");
      // Let unbind_resp reach the SMSC before the socket closes.
      state_ = State::Draining;
      // Limits the drain, in case the socket never takes the answer.
      deadline_ = Clock::now() + config_.unbind_timeout;
      StartWrite();
      // If StartWrite sent everything directly, no OnWritten will follow to finish the drain, so
      // it is finished here.
      if (link_ && !link_->writing && pending_.empty()) FinishDrain();  // it went out at once
      break;
    case State::Unbinding:
      // Both sides asked to unbind at once. The answer is offered to the socket first, then the
      // unbind counts as done without waiting for the response to our own.
      StartWrite();
      FinishUnbind();
      break;
    default:
      // An unbind before the link is bound means the attempt has failed.
      FailAttempt();
      break;
  }
}

// Leaves the PDU in pending_, so the caller has to start the write. The flag is cleared by the
// response, by a generic_nack or by a malformed response.
void Session::SendEnquireLink(Clock::time_point now) {
  const std::uint32_t seq = NextSequence();
  Write(smpp::MakeEnquireLink(seq));
  Track(seq, Request{RequestKind::EnquireLink}, now);
  enquireOutstanding_ = true;
}

}  // namespace tavro::driver
