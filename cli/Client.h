// One component and its connection for tavro-sms: prints the component's events as the demo
// window's log shows them, and keeps what became of each message sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "component/TavroSMSServer.h"

namespace tavro::cli {

struct ConnectionSettings {
  // Unset: the component's default. UTF-8; converted to the ANSI code page.
  std::optional<std::string> server;
  std::optional<std::int32_t> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // The driver's links file; set for the whole process, since the driver finds it through
  // TAVROCLIENT_LINKS_FILE when a link connects. Unset: the driver looks for its own.
  std::optional<std::string> linksFile;
};

// A setting that the ANSI code page cannot hold.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a message was rejected, as far as the component's events tell: its OnError before the
// OnSMSRejected, and what had happened to the link by then.
// With error 101 the component says why (OnSMSSendFailed), in the driver's words, kept in
// MessageOutcome::failure; without them, what had happened to the link decides.
enum class Rejection {
  None,
  Refused,   // error 100: the driver refused it before sending; MessageOutcome::refusal says why
  NotTaken,  // error 101: the message engine refused it (or could not read it)
  NoAnswer,  // error 101: the message engine did not answer in time; it may have been sent
  LinkLost,  // error 101 after the link was lost: it may have been sent
  GaveUp,    // error 101 after tavro-sms disconnected: no answer came in time; it may have been sent
};

struct MessageOutcome {
  AnsiString smsid;
  bool accepted = false;
  bool rejected = false;
  bool transmitted = false;
  bool delivered = false;
  bool undeliverable = false;
  Rejection rejection = Rejection::None;
  AnsiString refusal;  // Rejection::Refused: the driver's reply
  AnsiString failure;  // error 101: the driver's reason, as OnSMSSendFailed gave it; may be empty
  bool Final() const { return rejected || delivered || undeliverable; }
  // Accepted or rejected: the driver said what became of the submission.
  bool Answered() const { return accepted || rejected; }
};

// How many messages have had each event, each message counted once per event.
struct MessageTally {
  int accepted = 0;
  int rejected = 0;
  int transmitted = 0;
  int delivered = 0;
  int undeliverable = 0;
  // The rejected ones by why: Refused, NotTaken, LinkLost, and NoAnswer or GaveUp.
  int refused = 0;
  int notTaken = 0;
  int linkLost = 0;
  int noAnswer = 0;
};

class Client {
 public:
  using Clock = std::chrono::steady_clock;
  enum class ConnectResult { Connected, CouldNotConnect, TimedOut, Interrupted };

  // printLine receives each event line, in UTF-8, without a line break. Throws SettingError.
  Client(const ConnectionSettings& settings, std::function<void(const std::string&)> printLine);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Where the event lines go from now on.
  void PrintTo(std::function<void(const std::string&)> printLine) { printLine_ = std::move(printLine); }
  // Off: the per-message lines (and their errors 100 and 101) are not printed.
  void PrintMessageEvents(bool on) { printMessageEvents_ = on; }
  // Asked between dispatches; true ends every wait early.
  void StopWhen(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

  ConnectResult Connect(Clock::time_point deadline);
  // Prints the "SMS was created" line. Returns the index of the message's outcome.
  std::size_t Send(const WideString& recepient, const WideString& messagedata);
  // From now on, note whether a message comes from this number ("+" or not).
  void ExpectReplyFrom(const WideString& number);
  // Dispatches the component's messages until done() holds, the deadline passes or StopWhen
  // says so; returns done().
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Switches the component off, waits a little for the disconnection to be reported, and then
  // for the driver's last word on every message sent (it ends each one, at the latest when the
  // link closes).
  void Disconnect();

  const MessageOutcome& Outcome(std::size_t index) const { return outcomes_.at(index); }
  std::size_t Sent() const { return outcomes_.size(); }
  const MessageTally& Tally() const { return tally_; }
  // Messages received so far; only counted, since a listener may run for months.
  std::size_t ReceivedCount() const { return receivedCount_; }
  bool ReplyArrived() const { return replyArrived_; }
  // The link went down after it had been up.
  bool LinkLost() const { return linkLost_; }
  // The first error the component raised during the last Connect(), as printed; empty if none.
  const std::string& ConnectError() const { return connectError_; }
  bool Interrupted() const { return interrupted_ && interrupted_(); }
  TTavroSMSServer& Component() { return *server_; }
  std::string Address() const;

 private:
  void Print(const AnsiString& line);
  void PrintWide(const WideString& line);
  // The message with this id that the event belongs to: the first one still waiting for it,
  // since ids are random and two messages may draw the same one.
  MessageOutcome* Find(const AnsiString& smsid, bool MessageOutcome::*field);
  MessageOutcome* Mark(const AnsiString& smsid, bool MessageOutcome::*field, int MessageTally::*count);
  void OnRejected(const AnsiString& smsid);

  std::unique_ptr<TTavroSMSServer> server_;
  std::function<void(const std::string&)> printLine_;
  std::function<bool()> interrupted_;
  bool printMessageEvents_ = true;
  bool connected_ = false;
  bool couldNotConnect_ = false;
  bool disconnected_ = false;
  bool linkLost_ = false;
  bool closing_ = false;     // Disconnect() was called
  bool connecting_ = false;  // in Connect()
  std::string connectError_;
  std::vector<MessageOutcome> outcomes_;
  std::multimap<AnsiString, std::size_t> byId_;
  MessageTally tally_;
  // Error 101 was just raised: the OnSMSRejected that follows it at once is the driver's.
  bool sendFailed_ = false;
  // The OnSMSSendFailed just before it: its SMS ID and the driver's reason.
  std::optional<std::pair<AnsiString, AnsiString>> failure_;
  // The replies of errors 100 whose OnSMSRejected is still to come, oldest first.
  std::deque<AnsiString> refusals_;
  std::size_t receivedCount_ = 0;
  std::optional<WideString> replyFrom_;
  bool replyArrived_ = false;
};

}  // namespace tavro::cli
