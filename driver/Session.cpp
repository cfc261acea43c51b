// The session's link life: connecting, binding, losing and restoring the link, unbinding,
// and the one timer that watches every deadline.
#include "driver/Session.h"

#include <algorithm>

#include "driver/Backoff.h"

namespace tavro::driver {
namespace {

// Field sizes of bind_transceiver, without the NUL.
constexpr std::size_t kMaxSystemId = 15;
constexpr std::size_t kMaxPassword = 8;

bool IsCredentialRefusal(std::uint32_t status) {
  return status == smpp::status::RINVPASWD || status == smpp::status::RINVSYSID ||
         status == smpp::status::RBINDFAIL;
}

}  // namespace

Session::Session(asio::io_context& io, const Config& config, std::shared_ptr<SessionEvents> events)
    : io_(io),
      config_(config),
      events_(std::move(events)),
      resolver_(io),
      timer_(io),
      pause_(config.throttle_pause),
      refill_(std::max<std::size_t>(1, config.window / 4)),
      receipts_(ReceiptTracker::Limits{config.receipt_max_tracked, config.receipt_max_age, config.receipt_max_held,
                                       config.receipt_hold}),
      reassembler_(config.reassembly_max_age, config.reassembly_max_pending),
      random_(std::random_device{}()) {
  submit_.command_id = smpp::cmd::SubmitSm;
  submit_.body = smpp::ShortMessage{};
}

Session::~Session() = default;

std::string Session::Millis(std::chrono::milliseconds d) const {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// ---- Commands ----

void Session::Connect(const Login& login, std::uint64_t generation) {
  generation_ = generation;
  switch (state_) {
    case State::Idle:
    case State::Waiting:
      wanted_ = true;
      login_ = login;
      attempt_ = 0;
      gaveUpReason_.clear();
      StartAttempt();
      break;
    case State::Unbinding:
      // The host asked again before the last link was closed: connect once it is.
      wanted_ = true;
      login_ = login;
      reconnectAfterClose_ = true;
      break;
    case State::Draining:
      if (!wanted_) login_ = login;
      wanted_ = true;
      break;
    case State::Resolving:
    case State::Connecting:
    case State::Binding:
    case State::Bound:
      break;  // already under way; new settings wait for the next connect after offline
  }
  Rearm();
}

void Session::Disconnect() {
  wanted_ = false;
  reconnectAfterClose_ = false;
  FailQueued("disconnected before it was sent");
  switch (state_) {
    case State::Idle:
    case State::Unbinding:
    case State::Draining:
      break;
    case State::Waiting:
      state_ = State::Idle;
      break;
    case State::Resolving:
    case State::Connecting:
    case State::Binding:
      CloseLink("disconnected before the message engine answered");
      Report(Reported::Offline);
      state_ = State::Idle;
      break;
    case State::Bound: {
      const std::uint32_t seq = NextSequence();
      Write(smpp::MakeUnbind(seq));
      Track(seq, Request{RequestKind::Unbind}, Clock::now());
      state_ = State::Unbinding;
      deadline_ = Clock::now() + config_.unbind_timeout;
      StartWrite();
      break;
    }
  }
  Rearm();
}

void Session::Shutdown() {
  wanted_ = false;
  asio::error_code ignored;
  timer_.cancel();
  resolver_.cancel();
  if (link_) link_->socket.close(ignored);
  link_.reset();
  state_ = State::Idle;
}

// ---- Connecting ----

void Session::StartAttempt() {
  state_ = State::Resolving;
  Report(Reported::Connecting);
  if (!CheckLogin()) return;
  deadline_ = Clock::now() + config_.connect_timeout;
  link_ = std::make_shared<Link>(io_);
  auto link = link_;
  resolver_.async_resolve(login_.server, std::to_string(login_.port),
                          [self = shared_from_this(), link](const asio::error_code& ec,
                                                            const asio::ip::tcp::resolver::results_type& results) {
                            self->OnResolved(link, ec, results);
                          });
  Rearm();
}

bool Session::CheckLogin() {
  std::string problem;
  bool credentials = false;
  if (login_.server.empty()) {
    problem = "No server address is set: set ServerIP to the message engine's host name or address";
  } else if (login_.port < 1 || login_.port > 65535) {
    problem = "Server port " + std::to_string(login_.port) + " is not valid: use a port from 1 to 65535";
  } else if (login_.user.size() > kMaxSystemId) {
    problem = "The user name '" + login_.user + "' is longer than 15 characters, which the message engine cannot take";
    credentials = true;
  } else if (login_.password.size() > kMaxPassword) {
    problem = "The password is longer than 8 characters, which the message engine cannot take";
    credentials = true;
  } else {
    return true;
  }
  events_->Notify(credentials ? "connectionInvalidUser" : "unknownError", problem);
  link_.reset();
  Report(Reported::Offline);
  GiveUp("the login settings are not valid");
  return false;
}

void Session::OnResolved(const std::shared_ptr<Link>& link, const asio::error_code& ec,
                         const asio::ip::tcp::resolver::results_type& results) {
  if (link != link_ || state_ != State::Resolving) return;
  if (ec) {
    FailAttempt();
    Rearm();
    return;
  }
  state_ = State::Connecting;
  asio::async_connect(link->socket, results,
                      [self = shared_from_this(), link](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
                        self->OnConnected(link, error);
                      });
}

void Session::OnConnected(const std::shared_ptr<Link>& link, const asio::error_code& ec) {
  if (link != link_ || state_ != State::Connecting) return;
  if (ec) {
    FailAttempt();
    Rearm();
    return;
  }
  asio::error_code ignored;
  link->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  link->socket.non_blocking(true, ignored);
  state_ = State::Binding;
  StartRead(link);
  SendBind();
  StartWrite();
  Rearm();
}

void Session::SendBind() {
  smpp::Bind bind;
  bind.system_id = login_.user;
  bind.password = login_.password;
  const std::uint32_t seq = NextSequence();
  Write(smpp::MakeBind(smpp::cmd::BindTransceiver, seq, std::move(bind)));
  Track(seq, Request{RequestKind::Bind}, Clock::now());
}

void Session::OnBindResp(const smpp::Pdu& pdu) {
  const std::uint32_t status = pdu.command_status;
  if (status == smpp::status::ROK) {
    state_ = State::Bound;
    attempt_ = 0;
    paused_ = false;
    pause_ = config_.throttle_pause;
    const auto* resp = std::get_if<smpp::BindResp>(&pdu.body);
    smscId_ = resp != nullptr ? resp->system_id : std::string();
    lastRead_ = Clock::now();
    Report(Reported::Online);
    Pump();
    return;
  }
  if (IsCredentialRefusal(status)) {
    events_->Notify("connectionInvalidUser", "The message engine refused the login of user '" + login_.user +
                                                 "': " + smpp::StatusText(status) +
                                                 ". Check the user name and password.");
    CloseLink("the message engine refused the login");
    Report(Reported::Offline);
    GiveUp("the message engine refused the login");
    return;
  }
  Protocol("The message engine refused the login: " + smpp::StatusText(status) + ". Trying again.");
  CloseLink("the message engine refused the login");
  Report(Reported::Offline);
  AfterFailure();
}

// ---- Failures and closing ----

void Session::FailAttempt() {
  CloseLink("the connection failed");
  Report(Reported::Offline);
  AfterFailure();
}

void Session::AfterFailure() {
  if (wanted_) {
    ScheduleRetry();
  } else {
    state_ = State::Idle;
  }
}

void Session::ScheduleRetry() {
  ++attempt_;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  deadline_ = Clock::now() + BackoffDelay(config_, attempt_, unit(random_));
  state_ = State::Waiting;
}

void Session::GiveUp(const std::string& reason) {
  wanted_ = false;
  reconnectAfterClose_ = false;
  state_ = State::Idle;
  gaveUpReason_ = "not connected: " + reason;
  FailQueued(gaveUpReason_);
  events_->GaveUp(generation_);
}

void Session::LinkFailed(const std::string& reason) {
  switch (state_) {
    case State::Binding:
      FailAttempt();
      break;
    case State::Bound:
      LinkLost(reason);
      break;
    case State::Unbinding:
      FinishUnbind();
      break;
    case State::Draining:
      FinishDrain();
      break;
    default:
      break;
  }
}

void Session::LinkLost(const std::string& reason) {
  events_->Notify("connectionLinkDown", "The link to the message engine was lost: " + reason);
  reported_ = Reported::Offline;  // the component takes a lost link for "offline"
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  AfterFailure();
}

void Session::NoResponse(const char* what) {
  events_->Notify("connectionNoresponse", std::string("No answer from the message engine to ") + what + " within " +
                                              Millis(config_.response_timeout) + "; the link was dropped");
  CloseLink(std::string("no answer from the message engine to ") + what);
  Report(Reported::Offline);
  AfterFailure();
}

void Session::FinishUnbind() {
  CloseLink("disconnected before the message engine answered; the message may have been sent");
  Report(Reported::Offline);
  state_ = State::Idle;
  if (reconnectAfterClose_ && wanted_) {
    reconnectAfterClose_ = false;
    attempt_ = 0;
    StartAttempt();
  }
}

void Session::FinishDrain() {
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  AfterFailure();
}

void Session::CloseLink(const std::string& reasonForMessages) {
  FailOutstanding(reasonForMessages);
  resolver_.cancel();
  if (link_) {
    asio::error_code ignored;
    link_->socket.close(ignored);
    link_.reset();
  }
  pending_.clear();
  late_.clear();
  lateOrder_.clear();
  paused_ = false;
}

void Session::Report(Reported state) {
  if (state == reported_) return;
  reported_ = state;
  switch (state) {
    case Reported::Offline:
      events_->Notify("connectionState", "offline");
      break;
    case Reported::Connecting:
      events_->Notify("connectionState", "connecting");
      break;
    case Reported::Online:
      events_->Notify("connectionState", "online");
      break;
  }
}

void Session::Protocol(const std::string& text) { events_->Notify("unknownError", text); }

// ---- The timer ----

void Session::Rearm() {
  bool any = false;
  Clock::time_point next{};
  auto consider = [&](Clock::time_point t) {
    if (!any || t < next) next = t;
    any = true;
  };
  switch (state_) {
    case State::Waiting:
    case State::Resolving:
    case State::Connecting:
    case State::Unbinding:
    case State::Draining:
      consider(deadline_);
      break;
    default:
      break;
  }
  while (!deadlines_.empty() && outstanding_.count(deadlines_.front().first) == 0) deadlines_.pop_front();
  if (!deadlines_.empty()) consider(deadlines_.front().second);
  if (state_ == State::Bound) {
    if (!enquireOutstanding_) consider(lastRead_ + config_.enquire_link_idle);
    if (paused_) consider(pausedUntil_);
  }
  if (auto held = receipts_.NextHeldExpiry()) consider(*held);
  if (!any) return;
  // A later deadline needs no new wait: the armed one fires early, looks, and re-arms.
  if (armed_ && next >= armedFor_) return;

  armed_ = true;
  armedFor_ = next;
  const std::uint64_t serial = ++timerSerial_;
  timer_.expires_at(next);
  timer_.async_wait([self = shared_from_this(), serial](const asio::error_code& ec) {
    if (ec || serial != self->timerSerial_) return;
    self->armed_ = false;
    self->OnTimer();
  });
}

void Session::OnTimer() {
  const Clock::time_point now = Clock::now();
  switch (state_) {
    case State::Waiting:
      if (now >= deadline_) StartAttempt();
      break;
    case State::Resolving:
    case State::Connecting:
      if (now >= deadline_) FailAttempt();
      break;
    case State::Unbinding:
      if (now >= deadline_) {
        FinishUnbind();
      } else {
        CheckRequests(now);
      }
      break;
    case State::Draining:
      if (now >= deadline_) FinishDrain();
      break;
    case State::Binding:
    case State::Bound:
      CheckRequests(now);
      break;
    case State::Idle:
      break;
  }
  if (state_ == State::Bound) {
    if (paused_ && now >= pausedUntil_) paused_ = false;
    if (!enquireOutstanding_ && now - lastRead_ >= config_.enquire_link_idle) SendEnquireLink(now);
  }
  receipts_.Expire(now);
  Flush();
}

void Session::CheckRequests(Clock::time_point now) {
  while (!deadlines_.empty()) {
    const auto [seq, deadline] = deadlines_.front();
    auto it = outstanding_.find(seq);
    if (it == outstanding_.end()) {
      deadlines_.pop_front();
      continue;
    }
    if (deadline > now) return;
    const Request request = it->second;
    outstanding_.erase(it);
    deadlines_.pop_front();
    switch (request.kind) {
      case RequestKind::Submit:
        --submitsOutstanding_;
        late_.insert(seq);
        lateOrder_.push_back(seq);
        if (lateOrder_.size() > 4096) {
          late_.erase(lateOrder_.front());
          lateOrder_.pop_front();
        }
        Finish(request.message, false,
               "no answer from the message engine within " + Millis(config_.response_timeout));
        // An unanswered submit may mean a dead link: find out now rather than after the idle time.
        if (state_ == State::Bound && !enquireOutstanding_) SendEnquireLink(now);
        break;
      case RequestKind::Bind:
        NoResponse("bind_transceiver");
        return;
      case RequestKind::EnquireLink:
        NoResponse("enquire_link");
        return;
      case RequestKind::Unbind:
        FinishUnbind();
        return;
    }
  }
}

}  // namespace tavro::driver
