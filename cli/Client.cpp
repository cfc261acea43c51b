/*
 * Turns the component's event callbacks into three things: printed lines, flags about the link,
 * and one MessageOutcome per message sent, with running tallies. The constructor installs the
 * handlers, and they do all the bookkeeping. Connect() and Disconnect() only switch the component
 * on or off and then wait in RunUntil(), which dispatches messages until the handlers have set the
 * awaited flag. Send() files each outcome under its SMS ID, and later events find it again through
 * Mark(). A rejection takes several events to explain, so their parts are kept in failure_,
 * sendFailed_ and refusals_ until OnRejected() combines them.
 */
#include "cli/Client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/TerminalText.h"
#include "demo_common/EventLines.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"

namespace tavro::cli {

namespace {

// "+19995550101" and "19995550101" name the same international number.
bool SameNumber(WideString a, WideString b) {
  // Both parameters are copies, so the caller's strings stay as they are. One leading plus is
  // dropped and nothing else is normalised: "0019995550101" does not match "+19995550101".
  if (!a.empty() && a.front() == u'+') a.erase(0, 1);
  if (!b.empty() && b.front() == u'+') b.erase(0, 1);
  return a == b;
}

// Converts one UTF-16 unit at a time and throws at the first without a byte in the code page, so a
// setting is never shortened or altered to fit. The error names the setting through `what` but
// does not quote its value, which may be the password.
AnsiString SettingToAnsi(const std::string& utf8, const char* what) {
  const WideString wide = Utf8ToWide(utf8);
  AnsiString ansi;
  for (char16_t unit : wide) {
    const std::optional<unsigned char> byte = WideCharToAnsi(unit);
    if (!byte) {
      throw SettingError(std::string("the ") + what + " holds a character that the ANSI code page (" +
                         std::string(AnsiCodePageName(GetAnsiCodePage())) + ") cannot hold");
    }
    ansi += static_cast<char>(*byte);
  }
  return ansi;
}

// What a "sendFailed" reason in the driver's words says became of the message; nullopt for words
// it does not know (another driver's), which leave the link's state to decide.
std::optional<Rejection> RejectionOf(const AnsiString& reason) {
  // rfind() from position 0 can match only at the very start, which makes this a prefix test that
  // does not scan the whole text.
  const auto starts = [&reason](const char* text) { return reason.rfind(text, 0) == 0; };
  if (starts("the message engine refused it") || starts("the message engine kept refusing it") ||
      starts("the message engine could not read it")) {
    return Rejection::NotTaken;
  }
  // The prefixes come before the search for "may have been sent", which matches anywhere in the
  // text. A reason that starts with "no answer from the message engine within" therefore stays
  // NoAnswer even if it goes on to say that the message may have been sent.
  if (starts("no answer from the message engine within")) return Rejection::NoAnswer;
  if (starts("disconnected before")) return Rejection::GaveUp;
  if (reason.find("may have been sent") != AnsiString::npos || starts("no answer from the message engine to")) {
    return Rejection::LinkLost;
  }
  return std::nullopt;
}

}  // namespace

Client::Client(const ConnectionSettings& settings, std::function<void(const std::string&)> printLine)
    : server_(std::make_unique<TTavroSMSServer>()), printLine_(std::move(printLine)) {
  TTavroSMSServer& c = *server_;
  if (settings.server) c.ServerIP = SettingToAnsi(*settings.server, "server address");
  if (settings.port) c.ServerPort = *settings.port;
  if (settings.user) c.UserName = SettingToAnsi(*settings.user, "user name");
  if (settings.password) c.UserPassword = SettingToAnsi(*settings.password, "password");
  // The final 1 overwrites a value the process inherited, so the file named in the settings wins.
  if (settings.linksFile && setenv("TAVROCLIENT_LINKS_FILE", settings.linksFile->c_str(), 1) != 0) {
    throw SettingError("cannot hand the links file " + *settings.linksFile + " to the driver: " + std::strerror(errno));
  }

  c.OnServerConnecting = [this] { Print(demo::ConnectingLine(server_->ServerIP, server_->ServerPort)); };
  c.OnServerConnected = [this] {
    connected_ = true;
    Print(demo::ConnectedLine(server_->ServerIP, server_->ServerPort));
  };
  c.OnServerCouldNotConnect = [this] {
    couldNotConnect_ = true;
    Print(demo::CouldNotConnectLine(server_->ServerIP, server_->ServerPort));
  };
  c.OnServerDisconnected = [this] {
    // Must be tested before connected_ is cleared on the next line. Once Disconnect() has set
    // closing_, the end of the link is expected and does not count as a loss.
    if (connected_ && !closing_) linkLost_ = true;
    connected_ = false;
    disconnected_ = true;
    Print(demo::DisconnectedLine(server_->ServerIP, server_->ServerPort));
  };
  c.OnError = [this](std::int32_t code, AnsiString message) {
    const bool aboutAMessage = code == kErrorSubmissionRefused || code == kErrorSendFailed;
    if (printMessageEvents_ || !aboutAMessage) Print(demo::ErrorLine(code, message));
    // Only the first error during Connect() is kept; later ones are still printed but do not
    // replace it.
    if (connecting_ && connectError_.empty()) connectError_ = WideToUtf8(TerminalText(AnsiToWide(message)));
    if (code == kErrorSendFailed) sendFailed_ = true;
    // The text is moved away only here, after the lines above have printed and copied it.
    if (code == kErrorSubmissionRefused) refusals_.push_back(std::move(message));
    // The messages the driver ends after these had no answer because of the link.
    if ((code == kErrorLinkDown || code == kErrorNoResponse) && connected_) linkLost_ = true;
  };
  c.OnSMSAccepted = [this](AnsiString id) {
    Mark(id, &MessageOutcome::accepted, &MessageTally::accepted);
    if (printMessageEvents_) Print(demo::AcceptedLine(id));
  };
  // Nothing is decided yet: the reason is only stored, for OnRejected() to use if the rejection
  // that follows carries the same SMS ID.
  c.OnSMSSendFailed = [this](AnsiString id, AnsiString reason) { failure_.emplace(std::move(id), std::move(reason)); };
  c.OnSMSRejected = [this](AnsiString id) {
    OnRejected(id);
    if (printMessageEvents_) Print(demo::RejectedLine(id));
  };
  c.OnSMSTransmitted = [this](AnsiString id) {
    Mark(id, &MessageOutcome::transmitted, &MessageTally::transmitted);
    if (printMessageEvents_) Print(demo::TransmittedLine(id));
  };
  c.OnSMSDelivered = [this](AnsiString id) {
    Mark(id, &MessageOutcome::delivered, &MessageTally::delivered);
    if (printMessageEvents_) Print(demo::DeliveredLine(id));
  };
  c.OnSMSUndeliverable = [this](AnsiString id) {
    Mark(id, &MessageOutcome::undeliverable, &MessageTally::undeliverable);
    if (printMessageEvents_) Print(demo::UndeliverableLine(id));
  };
  c.OnSMSReceived = [this](WideString originator, WideString, WideString messagedata, WideString, WideString) {
    PrintWide(demo::ReceivedLine(originator, messagedata));
    ++receivedCount_;
    if (replyFrom_ && SameNumber(originator, *replyFrom_)) replyArrived_ = true;
  };
}

Client::~Client() = default;

std::string Client::Address() const {
  return WideToUtf8(AnsiToWide(server_->ServerIP)) + ":" + std::to_string(server_->ServerPort);
}

// The flags are cleared before SetActive(), since an event raised during that call would otherwise
// be wiped out. A disconnection without a connection counts as CouldNotConnect. After a timeout or
// an interrupt the component is still switched on; Disconnect() switches it off.
Client::ConnectResult Client::Connect(Clock::time_point deadline) {
  connected_ = couldNotConnect_ = disconnected_ = false;
  connectError_.clear();
  connecting_ = true;
  server_->SetActive(true);
  RunUntil([this] { return connected_ || couldNotConnect_ || disconnected_; }, deadline);
  connecting_ = false;
  if (connected_) return ConnectResult::Connected;
  if (couldNotConnect_ || disconnected_) return ConnectResult::CouldNotConnect;
  return Interrupted() ? ConnectResult::Interrupted : ConnectResult::TimedOut;
}

// The ID is known only once SendSMS() returns, so the outcome is filed afterwards. byId_ holds
// indexes rather than pointers because outcomes_ may move its elements as it grows; an index stays
// valid, since nothing is removed.
std::size_t Client::Send(const WideString& recepient, const WideString& messagedata) {
  AnsiString smsid;
  server_->SendSMS(recepient, messagedata, smsid);
  MessageOutcome outcome;
  outcome.smsid = smsid;
  outcomes_.push_back(std::move(outcome));
  byId_.emplace(smsid, outcomes_.size() - 1);
  if (printMessageEvents_) Print(demo::CreatedLine(smsid));
  return outcomes_.size() - 1;
}

void Client::ExpectReplyFrom(const WideString& number) {
  replyFrom_ = number;
  replyArrived_ = false;
}

// done() is asked first, so a condition that already holds gives true even when the deadline has
// passed. With 250 ms left the waits are at most 100, 100 and 51 ms. The extra millisecond makes
// up for duration_cast rounding down: 0.4 ms left would otherwise become a wait of zero, repeated
// in a busy loop.
bool Client::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  constexpr auto kSlice = std::chrono::milliseconds(100);  // how often an interrupt is noticed
  for (;;) {
    if (done()) return true;
    if (Interrupted()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    ProcessMessagesUntil([&] { return done() || Interrupted(); },
                         std::min(left + std::chrono::milliseconds(1), kSlice));
  }
}

void Client::Disconnect() {
  // Read before SetActive(false), because the disconnection handler clears connected_.
  const bool wasConnected = connected_;
  closing_ = true;
  disconnected_ = false;
  server_->SetActive(false);
  const auto interrupted = std::move(interrupted_);
  interrupted_ = nullptr;  // the Ctrl+C that brought us here must not cut these waits short
  // Only a link that was up reports its closing. The waits are short so that a silent driver
  // cannot hold the program: it answers within its unbind wait.
  if (wasConnected) RunUntil([this] { return disconnected_; }, Clock::now() + std::chrono::seconds(3));
  const auto answered = [this] {
    return std::all_of(outcomes_.begin(), outcomes_.end(), [](const MessageOutcome& m) { return m.Answered(); });
  };
  // Waits for an answer to each submission, not for delivery reports. With no messages sent,
  // all_of() is true at once and nothing is waited for.
  RunUntil(answered, Clock::now() + std::chrono::seconds(3));
  interrupted_ = interrupted;
  ProcessMessages();
}

void Client::Print(const AnsiString& line) { PrintWide(AnsiToWide(line)); }

// Every line goes through here: the component's texts carry what the peer sent.
void Client::PrintWide(const WideString& line) { printLine_(WideToUtf8(TerminalText(line))); }

void Client::OnRejected(const AnsiString& smsid) {
  // Error 101 and its OnSMSRejected come together from one notification; an error 100 comes from
  // the message loop, and other notifications may come between it and its OnSMSRejected.
  Rejection why = Rejection::Refused;
  AnsiString refusal, failure;
  // Error 101 takes precedence over queued refusals. With neither at hand, the rejection stays
  // Refused with an empty text.
  if (sendFailed_) {
    // The link's state gives a first verdict: GaveUp if we closed a link that had not been lost,
    // LinkLost if it had, otherwise NotTaken.
    why = closing_ && !linkLost_ ? Rejection::GaveUp : linkLost_ ? Rejection::LinkLost : Rejection::NotTaken;
    if (failure_ && failure_->first == smsid) {
      failure = std::move(failure_->second);
      // A refusal or a submit left unanswered is the message's own story, whatever became of the
      // link then; for the endings of the link itself, what happened to it decides.
      const std::optional<Rejection> said = RejectionOf(failure);
      // NotTaken and NoAnswer from the driver override the link's state; GaveUp and LinkLost
      // replace only the NotTaken default. For example, "disconnected before..." after a lost link
      // stays LinkLost.
      if (said == Rejection::NotTaken || said == Rejection::NoAnswer) why = *said;
      if (said == Rejection::GaveUp && why == Rejection::NotTaken) why = Rejection::GaveUp;
      if (said == Rejection::LinkLost && why == Rejection::NotTaken) why = Rejection::LinkLost;
    }
  } else if (!refusals_.empty()) {
    // Error 100 carries no SMS ID, so refusals are matched to rejections by order alone, oldest
    // first.
    refusal = std::move(refusals_.front());
    refusals_.pop_front();
  }
  // Cleared on every rejection, even one that matches no message, so that an old reason cannot be
  // attached to the next.
  sendFailed_ = false;
  failure_.reset();
  // Mark() returns null for an unknown ID or a repeated rejection, and then nothing is counted. So
  // refused, notTaken, linkLost and noAnswer together always add up to rejected.
  if (MessageOutcome* outcome = Mark(smsid, &MessageOutcome::rejected, &MessageTally::rejected)) {
    outcome->rejection = why;
    outcome->refusal = std::move(refusal);
    outcome->failure = std::move(failure);
    switch (why) {
      case Rejection::Refused:
        ++tally_.refused;
        break;
      case Rejection::NotTaken:
        ++tally_.notTaken;
        break;
      case Rejection::LinkLost:
        ++tally_.linkLost;
        break;
      case Rejection::NoAnswer:
      case Rejection::GaveUp:
      case Rejection::None:
        ++tally_.noAnswer;
        break;
    }
  }
}

// Equal keys in a multimap keep their order of insertion, so the search runs from the oldest
// message. If two share an ID and the first is already delivered, a new acceptance goes to the
// second. The fallback lets a late event, such as transmitted after delivered, still reach its
// message.
MessageOutcome* Client::Find(const AnsiString& smsid, bool MessageOutcome::*field) {
  const auto [first, last] = byId_.equal_range(smsid);
  MessageOutcome* fallback = nullptr;
  for (auto it = first; it != last; ++it) {
    MessageOutcome& outcome = outcomes_[it->second];
    if (!(outcome.*field) && !outcome.Final()) return &outcome;
    if (fallback == nullptr) fallback = &outcome;
  }
  return fallback;
}

// Flag and counter are passed as member pointers and must belong together. The pointer returned
// refers into outcomes_ and is good only until the next Send().
MessageOutcome* Client::Mark(const AnsiString& smsid, bool MessageOutcome::*field, int MessageTally::*count) {
  MessageOutcome* outcome = Find(smsid, field);
  if (outcome == nullptr || outcome->*field) return nullptr;
  outcome->*field = true;
  ++(tally_.*count);
  return outcome;
}

}  // namespace tavro::cli
