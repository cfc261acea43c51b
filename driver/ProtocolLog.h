// The protocol log of one link: a line per link event, and at "pdu" a line per PDU, each with
// a timestamp, the link's server and user and the session it is about (the transceiver, or the
// transmitter or receiver of a pair), to stderr or to the link's log_file.
//
//   2025-03-14T09:26:53.589Z info smsc.example.net:3550 acme transceiver: bound as transceiver
//   2025-03-14T09:26:53.590Z pdu smsc.example.net:3550 acme transmitter: sent submit_sm seq=2 ...
//
// Below the chosen level nothing is formatted: At() calls its text maker only when the line
// will be written. Passwords never appear; what the peer sent is written with its control
// characters escaped, so it cannot forge lines. A log file that cannot be written (a full disk)
// is told once through the trouble function, and the link goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/Config.h"
#include "smpp/Pdu.h"

namespace tavro::driver {

class ProtocolLog {
 public:
  // A log that writes nothing.
  ProtocolLog() = default;
  ~ProtocolLog();
  ProtocolLog(const ProtocolLog&) = delete;
  ProtocolLog& operator=(const ProtocolLog&) = delete;

  // The log that config asks for, for the link "server:port user" and the session (or sessions,
  // "transmitter+receiver") its lines are about. nullptr when log_file cannot be opened for
  // appending (then error says why); the file is created readable by its owner only, since
  // lines may hold message texts.
  static std::shared_ptr<ProtocolLog> Open(const Config& config, const std::string& link, std::string_view session,
                                           std::string& error);
  // The same log, for the lines about another session of the link.
  std::shared_ptr<ProtocolLog> ForSession(std::string_view session) const;
  // Called once, on the thread that writes, when a line cannot be written to the log file.
  void OnTrouble(std::function<void(const std::string&)> trouble);

  bool On(LogLevel level) const { return level_ != LogLevel::Off && level <= level_; }

  template <typename MakeText>
  void At(LogLevel level, MakeText&& make) {
    if (On(level)) Write(level, make());
  }
  void Write(LogLevel level, std::string_view text);
  // A warning that must be seen whatever the level: to the log when there is one, else to
  // stderr.
  void Warn(std::string_view text);

  // At "pdu": one line for a PDU sent or received.
  void Pdu(bool sent, const smpp::Pdu& pdu) {
    if (On(LogLevel::Pdu)) Write(LogLevel::Pdu, Describe(sent, pdu, alphabet_));
  }
  // "sent submit_sm seq=7 status=0 src=+4911 dst=+4912 esm=0x00 rd=0x11 dc=0 len=5 text=\"Hello\"",
  // the text read in the link's default alphabet.
  static std::string Describe(bool sent, const smpp::Pdu& pdu,
                              smpp::DefaultAlphabet alphabet = smpp::DefaultAlphabet::Gsm);

 private:
  // The log file (or none, for stderr), shared by the sessions of the link.
  struct Output;
  void Emit(bool toFile, std::string_view level, std::string_view text);

  LogLevel level_ = LogLevel::Off;
  smpp::DefaultAlphabet alphabet_ = smpp::DefaultAlphabet::Gsm;
  std::string link_;     // "server:port user", printable
  std::string session_;  // "transceiver", "transmitter", "receiver" or "transmitter+receiver"
  std::shared_ptr<Output> output_;
};

}  // namespace tavro::driver
