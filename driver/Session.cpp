// The session's commands and what the link's events mean for the host: connection states,
// refusals, retries and their end.
#include "driver/Session.h"

#include "driver/UnitText.h"

namespace tavro::driver {
namespace {

// Field sizes of bind_transceiver, without the NUL.
constexpr std::size_t kMaxSystemId = 15;
// CheckLogin compares with >, so a password of exactly 8 characters passes and one of 9 is refused
// before a connection is opened.
constexpr std::size_t kMaxPassword = 8;

bool IsCredentialRefusal(std::uint32_t status) {
  return status == smpp::status::RINVPASWD || status == smpp::status::RINVSYSID || status == smpp::status::RBINDFAIL;
}

}  // namespace

Session::Session(asio::io_context& io, const Config& config, std::shared_ptr<SessionEvents> events,
                 std::int32_t instance)
    : io_(io),
      config_(config),
      events_(std::move(events)),
      backlog_(
          io, [this](const char* command, const char* payload) { return events_->Notify(command, payload); },
          [this] { HoldReading(false); }, [this] { OnGone(); }),
      retire_(io, [this] { Retire(); }),
      logTroubleDue_(io, [this] { Notify("unknownError", logTrouble_); }),
      receiving_(io, config_, *this, backlog_, *this, login_, link_, instance),
      sending_(io, config_, *this, backlog_, *events_, receiving_.Book(), link_),
      link_(io, config_, *this) {}

Session::~Session() { log_->OnTrouble({}); }

// ---- Commands ----

void Session::Connect(const Login& login, LinksFileResult settings, std::uint64_t generation) {
  // Taken before the state is looked at, so even a "connect" that is otherwise ignored counts. If
  // "connect" 2 arrives while the link of "connect" 1 is online, a later GaveUp carries 2.
  generation_ = generation;
  if (retired_) {
    events_->GaveUp(generation);  // nobody is there to use a link
    return;
  }
  // LinkState and not link_'s own state: a receiver that is still unbinding or draining must hold
  // back a new attempt although the transmitter is closed.
  switch (LinkState()) {
    case Link::State::Idle:
    case Link::State::Waiting:
      wanted_ = true;
      login_ = login;
      nextSettings_ = std::move(settings);
      // A "connect" during the backoff does not wait it out: the attempt starts now, and the
      // delays after it begin anew.
      link_.ResetBackoff();
      gaveUpReason_.clear();
      StartAttempt();
      break;
    case Link::State::Unbinding:
      // The host asked again before the last link was closed: connect once it is.
      wanted_ = true;
      login_ = login;
      nextSettings_ = std::move(settings);
      reconnectAfterClose_ = true;
      break;
    case Link::State::Draining:
      // While the link is still wanted, a "connect" here is ignored as it is when online. Only
      // after a "disconnect" during the drain do the new login and settings count; OnDrained then
      // schedules the retry that takes them.
      if (!wanted_) {
        login_ = login;
        nextSettings_ = std::move(settings);
      }
      wanted_ = true;
      break;
    case Link::State::Connecting:
    case Link::State::Binding:
    case Link::State::Bound:
      break;  // already under way; new settings wait for the next connect after offline
  }
}

void Session::Submit(OutgoingMessage message) {
  const std::string_view notConnected = wanted_                 ? std::string_view()
                                        : gaveUpReason_.empty() ? std::string_view("not connected")
                                                                : gaveUpReason_;
  sending_.Submit(std::move(message), notConnected);
}

void Session::Flush() {
  Pump(link_);
  link_.StartWrite();
  if (split_) receiver_->StartWrite();
}

void Session::Pump(Link& link) {
  if (&link == &link_ && AllBound()) sending_.Pump();
}

void Session::Disconnect() {
  wanted_ = false;
  reconnectAfterClose_ = false;
  sending_.FailQueued("disconnected before it was sent");
  switch (LinkState()) {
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
      log_->At(LogLevel::Info, [] { return std::string("unbinding (disconnect)"); });
      link_.Unbind();
      if (split_) {
        if (receiver_->IsBound()) {
          receiver_->Unbind();
        } else {
          receiver_->Close();
        }
      }
      break;
  }
}

void Session::Shutdown() {
  wanted_ = false;
  backlog_.Clear();
  link_.Close();
  if (receiver_) receiver_->Close();
  sending_.OnLinkClosed();
  receiving_.Stop();
  retire_.Cancel();
  // The owner name is free for the instance that comes next; what comes for it meanwhile
  // waits in its inbox.
  receiving_.Book().Retire();
}

void Session::OnGone() {
  if (retired_) return;
  retired_ = true;
  wanted_ = false;
  reconnectAfterClose_ = false;
  log_->At(LogLevel::Info, [] { return std::string("the component is gone: the instance stops"); });
  receiving_.Book().Retire();
  // The links end on the next turn: the PDU being handled now is answered first.
  retire_.NoLaterThan(Clock::now());
}

void Session::Retire() {
  // GiveUp is not used here because it closes the links at once, while Disconnect lets a bound
  // link unbind first. A later Connect sees retired_ and answers with GaveUp straight away.
  events_->GaveUp(generation_);
  Disconnect();
  // What the backlog held back is gone with it: the unbind and its answer must be read.
  HoldReading(false);
}

// ---- Attempts ----

void Session::StartAttempt() {
  Report(Reported::Connecting);
  if (!ApplySettings() || !CheckLogin()) return;
  receiving_.Book().SetConfig(config_);
  OpenLinks();
}

// The settings of the last "connect", once, before its first attempt: reconnections after a
// lost link keep them.
bool Session::ApplySettings() {
  if (!nextSettings_) return true;
  LinksFileResult settings = std::move(*nextSettings_);
  nextSettings_.reset();
  std::string problem = settings.error;
  LinkSetup setup;
  if (settings.settings) {
    const std::string& source = settings.settings->source;
    config_ = std::move(settings.settings->config);
    linkName_ = login_.server + ":" + std::to_string(login_.port) + " " + login_.user;
    std::string logProblem;
    const std::string_view sessions = ToText(config_.bind);  // the lines about the link as a whole
    if (auto log = ProtocolLog::Open(config_, linkName_, sessions, logProblem)) {
      log_ = std::move(log);
      log_->OnTrouble([this](const std::string& text) {
        // Told on the next turn: the line that failed may be written from anywhere.
        logTrouble_ = text;
        logTroubleDue_.NoLaterThan(Clock::now());
      });
    } else {
      problem = logProblem;
    }
    if (problem.empty() && config_.tls) {
      setup.tls.context = MakeTlsContext(config_, problem);
      setup.tls.peerName = TlsPeerName(config_, login_.server);
      setup.tls.verify = config_.tls_verify;
    }
    // The settings' origin helps whoever reads the error to find the line.
    if (!problem.empty() && !source.empty()) problem += " (settings of the links file " + source + ")";
    if (problem.empty()) {
      log_->At(LogLevel::Debug, [&] {
        return (source.empty() ? std::string("default settings") : "settings of " + source) +
               ": bind=" + std::string(ToText(config_.bind)) + " tls=" + (config_.tls ? "true" : "false") +
               " window=" + std::to_string(config_.window) + " throughput=" + std::to_string(config_.throughput) +
               " registered_delivery=" + std::string(ToText(config_.registered_delivery)) +
               " default_alphabet=" + std::string(ToText(config_.default_alphabet)) +
               " latin1=" + (config_.latin1 ? "true" : "false") +
               " long_messages=" + std::string(ToText(config_.long_messages)) + " interface_version=0x" +
               (config_.interface_version == 0x33 ? "33" : "34");
      });
    }
  }
  if (!problem.empty()) {
    Notify("unknownError", problem);
    Report(Reported::Offline);
    GiveUp("the link's settings cannot be used");
    return false;
  }

  receiving_.SetLimits(config_);
  sending_.SetRate(config_.throughput);
  split_ = config_.bind == BindMode::TransmitterReceiver;
  setup.log = split_ ? log_->ForSession("transmitter") : log_;
  setup.role = split_ ? BindRole::Transmitter : BindRole::Transceiver;
  link_.Setup(setup);
  if (split_) {
    if (!receiver_) {
      LinkHandler& handler = *this;
      receiver_ = std::make_unique<Link>(io_, config_, handler);
      receiver_->HoldReading(backlog_.Crowded() || lookupsCrowded_);
    }
    setup.role = BindRole::Receiver;
    setup.log = log_->ForSession("receiver");
    receiver_->Setup(setup);
  }
  return true;
}

void Session::OpenLinks() {
  log_->At(LogLevel::Info, [&] {
    return std::string("connecting") + (config_.tls ? " over TLS" : "") + " as " + std::string(ToText(config_.bind));
  });
  if (config_.tls && !config_.tls_verify) {
    log_->Warn(
        "TLS certificate checks are off (tls_verify = false): the server is not verified, and anyone on "
        "the way can read and change this link");
  }
  // Both sessions are opened without waiting for each other, and their bind answers may come in
  // either order; OnBindResp holds back "online" until both are there.
  link_.Open(login_);
  if (split_) receiver_->Open(login_);
}

Link* Session::Other(Link& link) {
  if (!split_) return nullptr;
  // Compares addresses, as both links report to the same handler methods and differ only in which
  // object calls.
  return &link == &link_ ? receiver_.get() : &link_;
}

bool Session::AllBound() const { return link_.IsBound() && (!split_ || receiver_->IsBound()); }

Link::State Session::LinkState() const {
  const Link::State state = link_.GetState();
  // With the transmitter Idle and the receiver Unbinding this gives Unbinding, so Connect sets
  // reconnectAfterClose_ instead of opening a link whose other half is still closing.
  if (split_ && state == Link::State::Idle) {
    const Link::State other = receiver_->GetState();
    if (other == Link::State::Unbinding || other == Link::State::Draining) return other;
  }
  return state;
}

// Stops at the first problem found. Ports 0 and 65536 are refused, 1 and 65535 pass. The text goes
// to the log and to the host, so it quotes the user name but never the password.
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
  log_->At(LogLevel::Warning, [&] { return problem; });
  Notify(credentials ? "connectionInvalidUser" : "unknownError", problem);
  Report(Reported::Offline);
  GiveUp("the login settings are not valid");
  return false;
}

// Goes through the whole attempt again, not just OpenLinks: the host sees "connecting", and
// settings left by a "connect" during a drain are taken up.
void Session::OnRetryDue(Link&) { StartAttempt(); }

void Session::OnAttemptFailed(Link& link, const std::string& reason) {
  link.Log().At(LogLevel::Info, [&] { return std::string(link.BindName()) + " attempt failed: " + reason; });
  CloseLink(reason);
  Report(Reported::Offline);
  AfterFailure();
}

void Session::OnTlsFailed(Link&, const TlsFailure& failure) {
  const std::string where = login_.server + ":" + std::to_string(login_.port);
  // A certificate either side refused stays refused: told once, not retried.
  const bool final = failure.certificate || failure.clientCertificate;
  const std::string text =
      failure.clientCertificate ? "The message engine at " + where + " refused the TLS session: " + failure.text
      : failure.certificate
          ? "The TLS certificate of the message engine at " + where + " did not verify: " + failure.text
          : "No TLS connection to the message engine at " + where + ": " + failure.text;
  const std::string told = final ? text + ". Not retried until the next connect." : text;
  log_->At(LogLevel::Warning, [&] { return told; });
  Notify("unknownError", told);
  CloseLink("the connection failed");
  Report(Reported::Offline);
  if (!final) {
    AfterFailure();
  } else {
    GiveUp(failure.certificate ? "the message engine's TLS certificate did not verify"
                               : "the message engine refused the TLS session");
  }
}

void Session::OnBindResp(Link& link, const smpp::Pdu& resp) {
  const std::uint32_t status = resp.command_status;
  if (status == smpp::status::ROK) {
    const auto* body = std::get_if<smpp::BindResp>(&resp.body);
    // The receiver's name is the Operator of what arrives; a transmitter's serves until then.
    if (body != nullptr) receiving_.NameOperator(body->system_id, link.Role() != BindRole::Transmitter);
    // The SMSC that the messages go to names the link for its receipts.
    if (&link == &link_) {
      receiving_.Book().SetIdentity(store::LinkIdentity(
          link.RemoteAddress(), login_.port, body != nullptr ? body->system_id : "", login_.user, config_.link_id));
    }
    link.Log().At(LogLevel::Info, [&] {
      return std::string(link.BindName()) + " ok, message engine \"" + receiving_.Operator() + "\"";
    });
    if (!AllBound()) return;  // online once the other session is bound too
    sending_.OnBound();
    Report(Reported::Online);
    Pump(link_);
    return;
  }
  link.Log().At(LogLevel::Warning,
                [&] { return std::string(link.BindName()) + " refused: " + smpp::StatusText(status); });
  if (IsCredentialRefusal(status)) {
    Notify("connectionInvalidUser", "The message engine refused the login of user '" + login_.user +
                                        "': " + smpp::StatusText(status) + ". Check the user name and password.");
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

void Session::OnNoResponse(Link& link, const char* what) {
  link.Log().At(LogLevel::Warning, [&] { return std::string("no answer to ") + what; });
  Notify("connectionNoresponse", std::string("No answer from the message engine to ") + what + " within " +
                                     DurationText(config_.response_timeout) + "; the link was dropped");
  CloseLink(std::string("no answer from the message engine to ") + what);
  Report(Reported::Offline);
  AfterFailure();
}

void Session::OnLost(Link& link, const std::string& reason) {
  // Half of a transmitter+receiver link that had not been online yet: an attempt that failed.
  if (split_ && reported_ != Reported::Online) {
    OnAttemptFailed(link, reason);
    return;
  }
  link.Log().At(LogLevel::Warning, [&] { return std::string(link.BindName()) + " link lost: " + reason; });
  Notify("connectionLinkDown", "The link to the message engine was lost: " + reason);
  reported_ = Reported::Offline;  // the component takes a lost link for "offline"
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  AfterFailure();
}

void Session::OnPeerUnbind(Link& link) {
  link.Log().At(LogLevel::Warning,
                [&] { return std::string(link.BindName()) + " ended by the message engine (unbind)"; });
  if (!split_ || reported_ == Reported::Online) {
    Notify("connectionLinkDown", "The link to the message engine was lost: the message engine ended the session");
    reported_ = Reported::Offline;
  }
  sending_.FailOutstanding("the message engine ended the session before it answered; the message may have been sent");
  // Losing either session of a transmitter+receiver link is losing the link.
  if (Link* other = Other(link)) other->Close();
}

void Session::OnDrained(Link&) {
  CloseLink("the link was lost before the message engine answered; the message may have been sent");
  Report(Reported::Offline);  // a half-bound transmitter+receiver link was still "connecting"
  AfterFailure();
}

void Session::OnUnbound(Link& link) {
  if (Link* other = Other(link); other != nullptr && other->GetState() == Link::State::Unbinding) {
    // The other session's unbind is still under way: this one is done.
    if (&link == &link_)
      sending_.FailOutstanding("disconnected before the message engine answered; the message may have been sent");
    link.Close();
    return;
  }
  FinishUnbind();
}

void Session::FinishUnbind() {
  log_->At(LogLevel::Info, [] { return std::string("unbound"); });
  CloseLink("disconnected before the message engine answered; the message may have been sent");
  Report(Reported::Offline);
  // The "offline" above comes before the "connecting" of the new attempt. A "disconnect" after the
  // second "connect" has cleared both flags, and the link then stays down.
  if (reconnectAfterClose_ && wanted_) {
    reconnectAfterClose_ = false;
    link_.ResetBackoff();
    StartAttempt();
  }
}

// ---- Endings ----

void Session::AfterFailure() {
  // Call it after the links are closed: closing a link also ends its wait for a retry, which is
  // how Disconnect stops one.
  if (wanted_) link_.RetryLater();
}

void Session::GiveUp(const std::string& reason) {
  wanted_ = false;
  reconnectAfterClose_ = false;
  link_.Close();
  if (receiver_) receiver_->Close();
  gaveUpReason_ = "not connected: " + reason;
  sending_.FailQueued(gaveUpReason_);
  events_->GaveUp(generation_);
}

void Session::CloseLink(const std::string& reasonForMessages) {
  sending_.FailOutstanding(reasonForMessages);
  link_.Close();
  if (receiver_) receiver_->Close();
  sending_.OnLinkClosed();
}

void Session::Report(Reported state) {
  // Lets the endings report "offline" without knowing whether another did so before: the second
  // call sends nothing.
  if (state == reported_) return;
  reported_ = state;
  log_->At(LogLevel::Info, [state] {
    return std::string("connection state ") + (state == Reported::Online       ? "online"
                                               : state == Reported::Connecting ? "connecting"
                                                                               : "offline");
  });
  switch (state) {
    case Reported::Offline:
      Notify("connectionState", "offline");
      break;
    case Reported::Connecting:
      Notify("connectionState", "connecting");
      break;
    case Reported::Online:
      Notify("connectionState", "online");
      break;
  }
}

bool Session::Notify(const char* command, const std::string& payload) {
  const bool placed = backlog_.Notify(command, payload);
  // Checked after each notification, so reading stops as soon as the backlog is crowded. Release
  // comes later, from the backlog's own callback.
  if (backlog_.Crowded()) HoldReading(true);
  return placed;
}

void Session::HoldReading(bool hold) {
  // Releasing one link may crowd the backlog again: the next is released only if it stays
  // uncrowded.
  for (Link* link : {&link_, receiver_.get()}) {
    if (link != nullptr) link->HoldReading(hold || backlog_.Crowded() || lookupsCrowded_);
  }
}

void Session::Protocol(const std::string& text) {
  log_->At(LogLevel::Warning, [&] { return text; });
  Notify("unknownError", text);
}

}  // namespace tavro::driver
