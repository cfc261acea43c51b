// One component and its connection for tavro-sms: prints the component's events as the demo
// window's log shows them, and keeps what became of each message sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/TavroSMSServer.h"

namespace tavro::cli {

struct ConnectionSettings {
  // Unset: the component's default. UTF-8; converted to the ANSI code page.
  std::optional<std::string> server;
  std::optional<std::int32_t> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// A setting that the ANSI code page cannot hold.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MessageOutcome {
  AnsiString smsid;
  bool accepted = false;
  bool rejected = false;
  bool transmitted = false;
  bool delivered = false;
  bool undeliverable = false;
  bool Final() const { return rejected || delivered || undeliverable; }
};

// How many messages have had each event, each message counted once per event.
struct MessageTally {
  int accepted = 0;
  int rejected = 0;
  int transmitted = 0;
  int delivered = 0;
  int undeliverable = 0;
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
  // Switches the component off and waits a little for the disconnection to be reported.
  void Disconnect();

  const MessageOutcome& Outcome(std::size_t index) const { return outcomes_.at(index); }
  std::size_t Sent() const { return outcomes_.size(); }
  const MessageTally& Tally() const { return tally_; }
  // Messages received so far; only counted, since a listener may run for months.
  std::size_t ReceivedCount() const { return receivedCount_; }
  bool ReplyArrived() const { return replyArrived_; }
  // The link went down after it had been up.
  bool LinkLost() const { return linkLost_; }
  bool Interrupted() const { return interrupted_ && interrupted_(); }
  TTavroSMSServer& Component() { return *server_; }
  std::string Address() const;

 private:
  void Print(const AnsiString& line);
  void PrintWide(const WideString& line);
  // The message with this id that the event belongs to: the first one still waiting for it,
  // since ids are random and two messages may draw the same one.
  MessageOutcome* Find(const AnsiString& smsid, bool MessageOutcome::*field);
  void Mark(const AnsiString& smsid, bool MessageOutcome::*field, int MessageTally::*count);

  std::unique_ptr<TTavroSMSServer> server_;
  std::function<void(const std::string&)> printLine_;
  std::function<bool()> interrupted_;
  bool printMessageEvents_ = true;
  bool connected_ = false;
  bool couldNotConnect_ = false;
  bool disconnected_ = false;
  bool linkLost_ = false;
  std::vector<MessageOutcome> outcomes_;
  std::multimap<AnsiString, std::size_t> byId_;
  MessageTally tally_;
  std::size_t receivedCount_ = 0;
  std::optional<WideString> replyFrom_;
  bool replyArrived_ = false;
};

}  // namespace tavro::cli
