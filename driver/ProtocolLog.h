// The protocol log of one link: a line per link event, and at "pdu" a line per PDU, each with
// a timestamp and the link's server and user, to stderr or to the link's log_file.
//
//   2025-03-14T09:26:53.589Z info smsc.example.net:3550 acme: bound as transceiver
//   2025-03-14T09:26:53.590Z pdu smsc.example.net:3550 acme: sent submit_sm seq=2 ...
//
// Below the chosen level nothing is formatted: At() calls its text maker only when the line
// will be written. Passwords never appear; what the peer sent is written with its control
// characters escaped, so it cannot forge lines.
#pragma once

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

  // The log that config asks for, for the link "server:port user". nullptr when log_file
  // cannot be opened for appending (then error says why); the file is created readable by
  // its owner only, since lines may hold message texts.
  static std::shared_ptr<ProtocolLog> Open(const Config& config, const std::string& link, std::string& error);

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
    if (On(LogLevel::Pdu)) Write(LogLevel::Pdu, Describe(sent, pdu));
  }
  // "sent submit_sm seq=7 status=0 src=+4911 dst=+4912 esm=0x00 rd=0x11 dc=0 len=5 text=\"Hello\"".
  static std::string Describe(bool sent, const smpp::Pdu& pdu);

 private:
  void Emit(int fd, std::string_view level, std::string_view text);

  LogLevel level_ = LogLevel::Off;
  std::string link_;
  int fd_ = -1;  // log_file, or -1 for stderr
};

}  // namespace tavro::driver
