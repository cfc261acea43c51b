// The link's life: attempts, backoff, unbinding, closing, and its deadline.
#include "driver/Link.h"

#include <algorithm>

#include "driver/Backoff.h"
#include "driver/ReadingProbe.h"

namespace tavro::driver {

// A quarter of the window, rounded down, is the refill threshold: a window of 10 gives 2, a window
// of 3 gives 1. Without the floor of 1, Consume would find room after each PDU, even with a full
// window.
Link::Link(asio::io_context& io, const Config& config, LinkHandler& handler)
    : io_(io),
      config_(config),
      handler_(handler),
      deadline_(io, [this] { OnDue(); }),
      window_(
          io, config.window, config.response_timeout, [this](const Request& request) { OnExpired(request); },
          [this] { Refill(); }),
      random_(std::random_device{}()),
      refill_(std::max<std::size_t>(1, config.window / 4)) {}

Link::~Link() {
  if (held_) ReadingProbe::held.fetch_sub(1, std::memory_order_release);
  if (!conn_) return;
  conn_->owner = nullptr;
  conn_->resolver.cancel();
  conn_->stream.Close();
}

void Link::Open(const Login& login) {
  if (conn_) Close();
  login_ = login;
  conn_ = std::make_shared<Connection>(io_, setup_.tls);
  conn_->owner = this;
  ++connections_;
  // This one deadline covers name resolution, connecting and the TLS handshake together, since the
  // state changes to Binding only in OnOpened.
  Enter(State::Connecting, Clock::now() + config_.connect_timeout);
  conn_->resolver.async_resolve(login.server, std::to_string(login.port),
                                [conn = conn_](const asio::error_code& ec, const ByteStream::Endpoints& endpoints) {
                                  if (Link* link = conn->owner) link->OnResolved(*conn, ec, endpoints);
                                });
}

void Link::Setup(LinkSetup setup) {
  setup_ = std::move(setup);
  if (!setup_.log) setup_.log = std::make_shared<ProtocolLog>();
  window_.SetLimits(config_.window, config_.response_timeout, BindCommand() | smpp::cmd::RespBit);
  refill_ = std::max<std::size_t>(1, config_.window / 4);
}

std::uint32_t Link::BindCommand() const {
  switch (setup_.role) {
    case BindRole::Transmitter:
      return smpp::cmd::BindTransmitter;
    case BindRole::Receiver:
      return smpp::cmd::BindReceiver;
    case BindRole::Transceiver:
      break;
  }
  return smpp::cmd::BindTransceiver;
}

const char* Link::BindName() const {
  switch (setup_.role) {
    case BindRole::Transmitter:
      return "bind_transmitter";
    case BindRole::Receiver:
      return "bind_receiver";
    case BindRole::Transceiver:
      break;
  }
  return "bind_transceiver";
}

void Link::RetryLater() {
  // Counted before the delay is computed, so the first wait after ResetBackoff is for attempt 1,
  // not 0.
  ++attempt_;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Enter(State::Waiting, Clock::now() + BackoffDelay(config_, attempt_, unit(random_)));
}

void Link::Answer(std::uint64_t connection, std::uint32_t commandId, std::uint32_t sequence, std::uint32_t status) {
  if (connection != connections_ || !conn_ || (state_ != State::Bound && state_ != State::Unbinding)) return;
  if (setup_.log->On(LogLevel::Pdu)) {
    Write(smpp::MakeResponse(smpp::Pdu{commandId, 0, sequence, smpp::Empty{}}, status));
  } else {
    // Two for every message with receipts: the bytes Encode would write for the response
    // (deliver_sm_resp and data_sm_resp carry an empty message_id), without making the PDU.
    smpp::AppendSmResp(pending_, commandId, status, sequence);
  }
  // A write of its own for each answer would cost a system call per receipt: the answers that
  // a batch of written store entries releases go out together.
  if (consuming_ || conn_->writeSoon) return;
  conn_->writeSoon = true;
  asio::post(io_, [conn = conn_] {
    conn->writeSoon = false;
    if (Link* link = conn->owner) link->StartWrite();
  });
}

void Link::Unbind() {
  if (state_ != State::Bound) return;
  const Clock::time_point now = Clock::now();
  Write(smpp::MakeUnbind(window_.Track(Request{RequestKind::Unbind}, now)));
  // From here Writable is false, so no new submits are asked for, while Answer still accepts
  // responses.
  Enter(State::Unbinding, now + config_.unbind_timeout);
  StartWrite();
}

void Link::Close() {
  if (conn_) {
    conn_->owner = nullptr;
    conn_->resolver.cancel();
    conn_->stream.Close();
    conn_.reset();
  }
  // Left in place, these bytes would go out on the next connection ahead of its bind.
  pending_.clear();
  Enter(State::Idle);
}

void Link::Enter(State state, Clock::time_point due) {
  state_ = state;
  due_ = due;
  ArmNext();
}

// Called again whenever a state or a time it depends on changes. A deadline set for an earlier
// state may still fire, which is why OnDue compares the times itself.
void Link::ArmNext() {
  // While reading is held nothing read can end the wait after a failed write, nor break the
  // quiet of an idle link: those deadlines wait too.
  if (WriteFailed() && !held_) deadline_.NoLaterThan(conn_->writeFailedUntil);
  switch (state_) {
    case State::Waiting:
    case State::Connecting:
    case State::Unbinding:
    case State::Draining:
      deadline_.NoLaterThan(due_);
      break;
    case State::Bound:
      // While a probe is out its own answer (or its timeout in the window) comes first.
      if (!held_ && !window_.EnquireOutstanding()) deadline_.NoLaterThan(lastRead_ + config_.enquire_link_idle);
      break;
    case State::Idle:
    case State::Binding:
      break;
  }
}

// The handler may close or reopen the link in these calls but must not destroy it, because ArmNext
// runs afterwards on whatever state it left.
void Link::OnDue() {
  const Clock::time_point now = Clock::now();
  if (WriteFailed() && !held_ && now >= conn_->writeFailedUntil) {
    Fail(conn_->writeError);
    ArmNext();
    return;
  }
  switch (state_) {
    case State::Waiting:
      if (now >= due_) handler_.OnRetryDue(*this);
      break;
    case State::Connecting:
      if (now >= due_) handler_.OnAttemptFailed(*this, "the connection failed");
      break;
    case State::Unbinding:
      if (now >= due_) handler_.OnUnbound(*this);
      break;
    case State::Draining:
      if (now >= due_) handler_.OnDrained(*this);
      break;
    case State::Bound:
      // With an idle limit of 30 s and a read 10 s ago, an early wake-up sends nothing and ArmNext
      // waits for the remaining 20 s.
      if (Writable() && !held_ && !window_.EnquireOutstanding() && now - lastRead_ >= config_.enquire_link_idle) {
        SendEnquireLink(now);
        StartWrite();
      }
      break;
    case State::Idle:
    case State::Binding:
      break;
  }
  ArmNext();
}

// Leaves the state to the handler. In Idle and Waiting there is no attempt to end, so a late
// failure is not reported twice.
void Link::Fail(const std::string& reason) {
  switch (state_) {
    case State::Connecting:
    case State::Binding:
      handler_.OnAttemptFailed(*this, "the connection failed");
      break;
    case State::Bound:
      handler_.OnLost(*this, reason);
      break;
    case State::Unbinding:
      handler_.OnUnbound(*this);
      break;
    case State::Draining:
      handler_.OnDrained(*this);
      break;
    case State::Idle:
    case State::Waiting:
      break;
  }
}

// OnRoom comes first so that new submits share a write with the answers already pending.
// StartWrite runs even when the link is not Writable, as an unbinding link still has answers to
// send.
void Link::Refill() {
  if (Writable()) handler_.OnRoom(*this);
  StartWrite();
}

}  // namespace tavro::driver
