#include "InboxFixture.h"

#include <stdexcept>
#include <thread>

#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "tests/engine/RawClient.h"

namespace tavro::test {
namespace {

// Both spellings count, "--web" with a separate value and "--web=value"; a longer option such as
// "--website" does not.
bool HasOwnWeb(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--web" || a.rfind("--web=", 0) == 0) return true;
  return false;
}

std::vector<std::string> WithWeb(std::vector<std::string> args) {
  if (!HasOwnWeb(args)) {
    // Port 0 lets the system pick a free port, so engines running side by side do not collide.
    args.push_back("--web");
    args.push_back("127.0.0.1:0");
  }
  return args;
}

std::uint16_t WebPortOf(const EngineProcess& engine) {
  // The address is part of the prefix: a line that names another one yields 0, and the constructor
  // throws. std::stoul stops at the first non-digit, so "8123/" gives 8123.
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

// Malformed or empty text gives a discarded value instead of an exception.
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
  // The deadline is checked after a request, so even a zero timeout polls once.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    const HttpReply reply = Request("GET", path);
    if (reply.status == 200) {
      json value = reply.Json();
      if (done(value)) return value;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // The predicate is never true, so this waits the full 20 ms while still dispatching; a plain
    // sleep would hold up the component's notifications.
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
  // Going offline is awaited here, for at most 2 s, because handlers may still write to the maps
  // and lists. Those are destroyed before sms_, which is declared first.
  sms_.SetActive(false);
  PumpUntil([this] { return sms_.ConnectionState() == "offline"; }, milliseconds(2000));
}

bool Phone::Connect(milliseconds timeout) {
  // Counting from here makes a later call wait for a new connection: with one already seen, it
  // needs a second.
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
  // An event name that no handler records looks the same as one not seen yet: false.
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

void FillInbox(InboxEngine& engine, std::size_t count, const std::string& text) {
  auto client = BoundClient(engine.SmppPort());
  // In rounds, so that neither side's buffers hold more than a round of PDUs.
  constexpr std::size_t kRound = 500;
  for (std::size_t sent = 0; sent < count;) {
    std::vector<std::uint32_t> seqs;
    for (; sent < count && seqs.size() < kRound; ++sent) {
      smpp::Pdu pdu;
      pdu.command_id = smpp::cmd::SubmitSm;
      pdu.sequence_number = client->NextSeq();
      pdu.body = TextMessage("+4930" + std::to_string(1000000 + sent), text, 0x11);
      client->Send(pdu);
      seqs.push_back(pdu.sequence_number);
    }
    for (const std::uint32_t seq : seqs)
      if (!client->ResponseTo(seq, Patience(milliseconds(10000))))
        throw std::runtime_error("no submit_sm_resp for sequence " + std::to_string(seq));
  }
  for (std::size_t receipts = 0; receipts < 2 * count; ++receipts)
    if (!client->NextDeliver(Patience(milliseconds(10000))))
      throw std::runtime_error("only " + std::to_string(receipts) + " of " + std::to_string(2 * count) + " receipts");
  const auto full = engine.WaitFor(
      "/api/messages?limit=1", [&](const json& l) { return l["stored"] == count; }, Patience(milliseconds(10000)));
  if (!full) throw std::runtime_error("the inbox did not come to hold " + std::to_string(count) + " messages");
}

AllPages FetchAllPages(std::uint16_t webPort, const std::string& query) {
  AllPages all;
  httplib::Client client("127.0.0.1", webPort);
  client.set_read_timeout(Patience(milliseconds(10000)));
  const std::string base = "/api/messages" + std::string(query.empty() ? "" : "?") + query;
  std::string path = base;
  for (;;) {
    const auto reply = client.Get(path);
    if (!reply) {
      all.failed = true;
      all.failure = "no answer to " + path + ": " + httplib::to_string(reply.error());
      return all;
    }
    if (reply->status == 503) {
      ++all.refused;
      std::this_thread::sleep_for(milliseconds(5));  // a pause before asking again, not a wait for anything
      continue;
    }
    const json page = json::parse(reply->body, nullptr, false);
    if (reply->status != 200 || !page.is_object() || !page["messages"].is_array()) {
      all.failed = true;
      all.failure = path + ": " + std::to_string(reply->status) + " " + reply->body.substr(0, 200);
      return all;
    }
    ++all.pages;
    for (const json& m : page["messages"]) all.ids.push_back(m["id"].get<std::uint64_t>());
    if (!page.contains("next") || page["next"].is_null()) return all;
    path = base + (query.empty() ? "?" : "&") + "before=" + std::to_string(page["next"].get<std::uint64_t>());
  }
}

}  // namespace tavro::test
