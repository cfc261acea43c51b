#include "InboxFixture.h"

#include <stdexcept>
#include <thread>

#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"

namespace tavro::test {
namespace {

bool HasOwnWeb(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--web" || a.rfind("--web=", 0) == 0) return true;
  return false;
}

std::vector<std::string> WithWeb(std::vector<std::string> args) {
  if (!HasOwnWeb(args)) {
    args.push_back("--web");
    args.push_back("127.0.0.1:0");
  }
  return args;
}

std::uint16_t WebPortOf(const EngineProcess& engine) {
  constexpr std::string_view kPrefix = "web inbox on http://127.0.0.1:";
  for (const auto& line : engine.Lines())
    if (line.rfind(kPrefix, 0) == 0) return static_cast<std::uint16_t>(std::stoul(line.substr(kPrefix.size())));
  return 0;
}

}  // namespace

milliseconds Patience(milliseconds plain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return plain * 4;
#else
  return plain;
#endif
}

json HttpReply::Json() const { return json::parse(body, nullptr, false); }

InboxEngine::InboxEngine(std::vector<std::string> args) : engine_(WithWeb(std::move(args))) {
  if (!engine_.WaitForLine("web inbox on ", Patience(milliseconds(5000))))
    throw std::runtime_error("tavro-engine did not report its web inbox");
  webPort_ = WebPortOf(engine_);
  if (webPort_ == 0) throw std::runtime_error("no web port in tavro-engine's output");
  http_ = std::make_unique<httplib::Client>("127.0.0.1", webPort_);
  http_->set_read_timeout(Patience(milliseconds(5000)));
}

HttpReply InboxEngine::Request(const std::string& method, const std::string& path, const std::string& body,
                               const httplib::Headers& headers, const std::string& contentType) {
  httplib::Result result(nullptr, httplib::Error::Unknown);
  if (method == "GET") result = http_->Get(path, headers);
  else if (method == "DELETE") result = http_->Delete(path, headers);
  else if (method == "POST") result = http_->Post(path, headers, body, contentType);
  else if (method == "PUT") result = http_->Put(path, headers, body, contentType);
  else throw std::invalid_argument("no method " + method);
  HttpReply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  return reply;
}

json InboxEngine::Get(const std::string& path) {
  const HttpReply reply = Request("GET", path);
  if (reply.status != 200)
    throw std::runtime_error("GET " + path + ": " + std::to_string(reply.status) + " " + reply.body);
  return reply.Json();
}

std::optional<json> InboxEngine::WaitFor(const std::string& path, const std::function<bool(const json&)>& done,
                                         milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    const HttpReply reply = Request("GET", path);
    if (reply.status == 200) {
      json value = reply.Json();
      if (done(value)) return value;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    ProcessMessagesUntil([] { return false; }, milliseconds(20));
  }
}

Phone::Phone(std::uint16_t port, const std::string& user, const std::optional<std::string>& password) {
  sms_.ServerIP = "127.0.0.1";
  sms_.ServerPort = port;
  sms_.UserName = user;
  if (password) sms_.UserPassword = *password;
  sms_.AutoReconnectIfLinkDown = true;
  sms_.OnServerConnected = [this] { ++connects_; };
  sms_.OnError = [this](std::int32_t code, AnsiString) { ++errors_[code]; };
  auto record = [this](const char* name) { return [this, name](AnsiString smsid) { events_[name].push_back(smsid); }; };
  sms_.OnSMSAccepted = record("accepted");
  sms_.OnSMSRejected = record("rejected");
  sms_.OnSMSTransmitted = record("transmitted");
  sms_.OnSMSDelivered = record("delivered");
  sms_.OnSMSUndeliverable = record("undeliverable");
  sms_.OnSMSReceived = [this](WideString from, WideString to, WideString text, WideString, WideString) {
    received_.push_back({from, to, text});
  };
}

Phone::~Phone() {
  sms_.SetActive(false);
  PumpUntil([this] { return sms_.ConnectionState() == "offline"; }, milliseconds(2000));
}

bool Phone::Connect(milliseconds timeout) {
  const std::size_t before = connects_;
  sms_.SetActive(true);
  return PumpUntil([&] { return connects_ > before; }, timeout);
}

std::string Phone::Send(const std::u16string& to, const std::u16string& text) {
  AnsiString smsid;
  sms_.SendSMS(to, text, smsid);
  return smsid;
}

bool Phone::PumpUntil(const std::function<bool()>& done, milliseconds timeout) {
  return ProcessMessagesUntil(done, timeout);
}

bool Phone::Saw(const std::string& event, const std::string& smsid) const {
  const auto it = events_.find(event);
  if (it == events_.end()) return false;
  for (const auto& id : it->second)
    if (id == smsid) return true;
  return false;
}

std::size_t Phone::Errors(std::int32_t code) const {
  const auto it = errors_.find(code);
  return it == errors_.end() ? 0 : it->second;
}

std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

}  // namespace tavro::test
