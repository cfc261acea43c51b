#include "driver/ProtocolLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hex/Hex.h"
#include "platform/AnsiCodePage.h"
#include "smpp/Gsm0338.h"
#include "smpp/Text.h"

namespace tavro::driver {
namespace {

// Counted in UTF-16 units: a character stored as a surrogate pair uses two of them.
constexpr std::size_t kTextShown = 40;

// Peer text as one printable line: control characters and backslash escaped.
void AppendPrintable(std::string& out, std::string_view text) {
  // Taken as unsigned, so bytes from 0x80 up, such as UTF-8 sequences, pass unchanged instead of
  // comparing as negative and being escaped.
  for (unsigned char c : text) {
    // An escaped quote cannot end a field early, and an escaped backslash keeps peer text from
    // passing for one of our escapes: a"b becomes a\"b.
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      hex::AppendByteEscape(out, c, hex::Case::Lower);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

void Field(std::string& out, const char* name, std::string_view value) {
  out.push_back(' ');
  out += name;
  out += "=\"";
  AppendPrintable(out, value);
  out.push_back('"');
}

void Number(std::string& out, const char* name, std::uint32_t value) {
  out.push_back(' ');
  out += name;
  out.push_back('=');
  out += std::to_string(value);
}

void Hex(std::string& out, const char* name, std::uint32_t value) {
  out.push_back(' ');
  out += name;
  out += "=0x";
  hex::AppendNumber(out, value, 2, hex::Case::Lower);
}

std::string Address(std::uint8_t ton, std::uint8_t npi, const std::string& digits) {
  return smpp::FromWireAddress(ton, npi, digits);
}

// The first 40 characters of the message's text, decoded, without a UDH.
std::string TextShown(const smpp::ShortMessage& sm, smpp::DefaultAlphabet alphabet, bool& cut) {
  std::string_view octets = smpp::MessageOctets(sm);
  std::size_t udh = 0;
  if ((sm.esm_class & smpp::esm::UdhIndicator) != 0 && !octets.empty()) {
    udh = std::min<std::size_t>(static_cast<unsigned char>(octets[0]) + 1u, octets.size());
    octets.remove_prefix(udh);
  }
  std::string unpacked;
  if (alphabet == smpp::DefaultAlphabet::GsmPacked && udh != 0 && smpp::IsGsmCoding(sm.data_coding, alphabet)) {
    unpacked = smpp::gsm::Unpack(octets, smpp::gsm::FillBits(udh));
    octets = unpacked;
    alphabet = smpp::DefaultAlphabet::Gsm;
  }
  std::u16string text = smpp::DecodeText(sm.data_coding, octets, alphabet);
  cut = text.size() > kTextShown;
  if (cut) {
    std::size_t keep = kTextShown;
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;  // not half a pair
    text.resize(keep);
  }
  return WideToUtf8(text);
}

void Timestamp(std::string& out) {
  // Read once, so that the seconds and the milliseconds belong to the same instant.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  out += buffer;
}

}  // namespace

struct ProtocolLog::Output {
  ~Output() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;  // log_file, or -1 for stderr
  std::string path;
  bool told = false;  // a failed write was told
  std::function<void(const std::string&)> trouble;
};

ProtocolLog::~ProtocolLog() = default;

std::shared_ptr<ProtocolLog> ProtocolLog::Open(const Config& config, const std::string& link, std::string_view session,
                                               std::string& error) {
  auto output = std::make_shared<Output>();
  if (!config.log_file.empty()) {
    output->fd = ::open(config.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (output->fd < 0) {
      error = "The log file " + config.log_file + " cannot be opened for writing (" + std::strerror(errno) + ")";
      return nullptr;
    }
    output->path = config.log_file;
  }
  auto log = std::make_shared<ProtocolLog>();
  log->level_ = config.log;
  log->alphabet_ = config.default_alphabet;
  AppendPrintable(log->link_, link);
  log->output_ = std::move(output);
  return log->ForSession(session);
}

std::shared_ptr<ProtocolLog> ProtocolLog::ForSession(std::string_view session) const {
  auto log = std::make_shared<ProtocolLog>();
  log->level_ = level_;
  log->alphabet_ = alphabet_;
  log->output_ = output_;
  log->link_ = link_;
  AppendPrintable(log->session_, session);
  return log;
}

void ProtocolLog::OnTrouble(std::function<void(const std::string&)> trouble) {
  if (output_) output_->trouble = std::move(trouble);
}

void ProtocolLog::Write(LogLevel level, std::string_view text) {
  if (On(level)) Emit(true, ToText(level), text);
}

void ProtocolLog::Warn(std::string_view text) { Emit(level_ != LogLevel::Off, "warning", text); }

void ProtocolLog::Emit(bool toFile, std::string_view level, std::string_view text) {
  const int fd = toFile && output_ && output_->fd >= 0 ? output_->fd : STDERR_FILENO;
  std::string line;
  line.reserve(64 + link_.size() + session_.size() + text.size());
  Timestamp(line);
  line.push_back(' ');
  line += level;
  line.push_back(' ');
  line += link_.empty() ? std::string_view("tavroclient") : std::string_view(link_);
  if (!session_.empty()) {
    line.push_back(' ');
    line += session_;
  }
  line += ": ";
  // Our own texts quote what the peer sent: keep every line one line of printable text.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      hex::AppendByteEscape(line, c, hex::Case::Lower);
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  line.push_back('\n');
  // One write per line, so that links sharing a file (opened for appending) never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A log that cannot be written must not stop the link; the host hears of it once.
      if (fd != STDERR_FILENO && !output_->told && output_->trouble) {
        output_->told = true;
        output_->trouble("The log file " + output_->path + " cannot be written (" +
                         std::strerror(n < 0 ? errno : ENOSPC) +
                         "); the link goes on, and its log lines are lost until the file can be written again");
      }
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string ProtocolLog::Describe(bool sent, const smpp::Pdu& pdu, smpp::DefaultAlphabet alphabet) {
  std::string out = sent ? "sent " : "received ";
  out += smpp::CommandName(pdu.command_id);
  Number(out, "seq", pdu.sequence_number);
  if (pdu.command_status == 0) {
    out += " status=0";
  } else {
    out += " status=";
    AppendPrintable(out, smpp::StatusText(pdu.command_status));
  }
  if (const auto* bind = std::get_if<smpp::Bind>(&pdu.body)) {
    Field(out, "system_id", bind->system_id);
    out += " password=***";
    Field(out, "system_type", bind->system_type);
    Hex(out, "version", bind->interface_version);
    Field(out, "address_range", bind->address_range);
  } else if (const auto* resp = std::get_if<smpp::BindResp>(&pdu.body)) {
    Field(out, "system_id", resp->system_id);
  } else if (const auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body)) {
    Field(out, "src", Address(sm->source_addr_ton, sm->source_addr_npi, sm->source_addr));
    Field(out, "dst", Address(sm->dest_addr_ton, sm->dest_addr_npi, sm->destination_addr));
    Hex(out, "esm", sm->esm_class);
    Hex(out, "rd", sm->registered_delivery);
    Number(out, "dc", sm->data_coding);
    Number(out, "len", static_cast<std::uint32_t>(smpp::MessageOctets(*sm).size()));
    if (auto id = sm->tlvs.CString(smpp::tag::ReceiptedMessageId)) Field(out, "receipted_id", *id);
    if (auto state = sm->tlvs.U8(smpp::tag::MessageState)) Number(out, "state", *state);
    bool cut = false;
    const std::string text = TextShown(*sm, alphabet, cut);
    Field(out, "text", text);
    if (cut) out += "...";
  } else if (const auto* smResp = std::get_if<smpp::SmResp>(&pdu.body)) {
    if (!smResp->message_id.empty()) Field(out, "message_id", smResp->message_id);
  }
  return out;
}

}  // namespace tavro::driver
