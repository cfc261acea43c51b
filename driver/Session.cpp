// The session's commands and what the link's events mean for the host: connection states,
// refusals, retries and their end.
#include "driver/Session.h"

#include "driver/DurationText.h"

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
    : config_(config),
      events_(std::move(events)),
      queue_(io, config_, [this] { Flush(); }),
      receipts_(ReceiptTracker::Limits{config.receipt_max_tracked, config.receipt_max_age, config.receipt_max_held,
                                       config.receipt_hold}),
      receiptsDue_(io, [this] { OnReceiptsDue(); }),
      reassembler_(config.reassembly_max_age, config.reassembly_max_pending),
      link_(io, config_, *this) {
  submit_.command_id = smpp::cmd::SubmitSm;
  submit_.body = smpp::ShortMessage{};
}

Session::~Session() = default;

// ---- Commands ----

void Session::Connect(const Login& login, std::uint64_t generation) {
  generation_ = generation;
  switch (link_.GetState()) {
    case Link::State::Idle:
    case Link::State::Waiting:
      wanted_ = true;
      login_ = login;
      link_.ResetBackoff();
      gaveUpReason_.clear();
      StartAttempt();
      break;
    case Link::State::Unbinding:
      // The host asked again before the last link was closed: connect once it is.
      wanted_ = true;
      login_ = login;
      reconnectAfterClose_ = true;
      break;
    case Link::State::Draining:
      if (!wanted_) login_ = login;
      wanted_ = true;
      break;
    case Link::State::Connecting:
    case Link::State::Binding:
    case Link::State::Bound:
      break;  // already under way; new settings wait for the next connect after offline
  }
}

void Session::Disconnect() {
  wanted_ = false;
  reconnectAfterClose_ = false;
  FailQueued("disconnected before it was sent");
  switch (link_.GetState()) {
    case Link::State::Idle:
    case Link::State::Unbinding:
    case Link::State::Draining:
      break;
    case Link::State::Waiting:
      link_.Close();
      break;
    case Link::State::Connecting:
    case Link::State::Binding:
      CloseLink("disconnected before the message engine answered");
      Report(Reported::Offline);
      break;
    case Link::State::Bound:
      link_.Unbind();
      break;
  }
}

void Session::Shutdown() {
  wanted_ = false;
  link_.Close();
  queue_.OnLinkClosed();
  receiptsDue_.Cancel();
}

// ---- Attempts ----

void Session::StartAttempt() {
  Report(Reported::Connecting);
  if (!CheckLogin()) return;
  link_.Open(login_);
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
  Report(Reported::Offline);
  GiveUp("the login settings are not valid");
  return false;
}

void Session::OnRetryDue(Link&) { StartAttempt(); }

void Session::OnAttemptFailed(Link&, const std::string& reason) {
  CloseLink(reason);
  Report(Reported::Offline);
  AfterFailure();
}

void Session::OnBindResp(Link&, const smpp::Pdu& resp) {
  const std::uint32_t status = resp.command_status;
  if (status == smpp::status::ROK) {
    queue_.OnBound();
    const auto* body = std::get_if<smpp::BindResp>(&resp.body);
    smscId_ = body != nullptr ? body->system_id : std::string();
    Report(Reported::Online);
    Pump(link_);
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

void Session::OnBindUnusable(Link& link, const std::string& reason) { OnAttemptFailed(link, reason); }

void Session::OnNoResponse(Link&, const char* what) {
  events_->Notify("connectionNoresponse", std::string("No answer from the message engine to ") + what + " within " +
                                              DurationText(config_.response_timeout) + "; the link was dropped");
  CloseLink(std::string("no answer from the message engine to ") + what);
  Report(Reported::Offline);
  AfterFailure();
}

void Session::OnLost(Link&, const std::string& reason) {
  events_->Notify("connectionLinkDown", "The link to the message engine was lost: " + reason);
  reported_ = Reported::Offline;  // the component takes a lost link for "offline"
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  AfterFailure();
}

void Session::OnPeerUnbind(Link&) {
  events_->Notify("connectionLinkDown", "The link to the message engine was lost: the message engine ended the session");
  reported_ = Reported::Offline;
  FailOutstanding("the message engine ended the session before it answered; the message may have been sent");
}

void Session::OnDrained(Link&) {
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  AfterFailure();
}

void Session::OnUnbound(Link&) { FinishUnbind(); }

void Session::FinishUnbind() {
  CloseLink("disconnected before the message engine answered; the message may have been sent");
  Report(Reported::Offline);
  if (reconnectAfterClose_ && wanted_) {
    reconnectAfterClose_ = false;
    link_.ResetBackoff();
    StartAttempt();
  }
}

// ---- Endings ----

void Session::AfterFailure() {
  if (wanted_) link_.RetryLater();
}

void Session::GiveUp(const std::string& reason) {
  wanted_ = false;
  reconnectAfterClose_ = false;
  link_.Close();
  gaveUpReason_ = "not connected: " + reason;
  FailQueued(gaveUpReason_);
  events_->GaveUp(generation_);
}

void Session::CloseLink(const std::string& reasonForMessages) {
  FailOutstanding(reasonForMessages);
  link_.Close();
  queue_.OnLinkClosed();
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

}  // namespace tavro::driver
