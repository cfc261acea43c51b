// tavro-engine with its web inbox on free loopback ports, an HTTP client for the inbox's API,
// and a component on the real driver to send and receive through the engine. Everything runs on
// the test's thread: waiting for the API also dispatches the component's notifications.
#pragma once

#include <httplib.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "component/TavroSMSServer.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::milliseconds;

// Sanitizer builds are slower: they wait longer.
milliseconds Patience(milliseconds plain);

struct HttpReply {
  int status = 0;  // 0: no answer at all
  std::string body;
  httplib::Headers headers;
  json Json() const;
};

class InboxEngine {
 public:
  // Runs tavro-engine with --web 127.0.0.1:0 (unless args hold a --web of their own) and waits
  // for its "web inbox on" line.
  explicit InboxEngine(std::vector<std::string> args = {});

  EngineProcess& Process() { return engine_; }
  std::uint16_t SmppPort() const { return engine_.Port(); }
  std::uint16_t WebPort() const { return webPort_; }

  HttpReply Request(const std::string& method, const std::string& path, const std::string& body = "",
                    const httplib::Headers& headers = {}, const std::string& contentType = "application/json");
  // GET path, which must answer 200 with JSON.
  json Get(const std::string& path);
  // Polls GET path, dispatching the thread's messages meanwhile, until done(reply) or the timeout.
  std::optional<json> WaitFor(const std::string& path, const std::function<bool(const json&)>& done,
                              milliseconds timeout);

 private:
  EngineProcess engine_;
  std::uint16_t webPort_ = 0;
  std::unique_ptr<httplib::Client> http_;
};

// What a component saw, by kind of event.
class Phone {
 public:
  Phone(std::uint16_t port, const std::string& user = "admin", const std::optional<std::string>& password = {});
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  TTavroSMSServer& Component() { return sms_; }
  bool Connect(milliseconds timeout);
  // SendSMS: returns the SMS ID.
  std::string Send(const std::u16string& to, const std::u16string& text);
  bool PumpUntil(const std::function<bool()>& done, milliseconds timeout);

  struct Received {
    std::u16string from, to, text;
  };
  const std::vector<Received>& ReceivedMessages() const { return received_; }
  bool Saw(const std::string& event, const std::string& smsid) const;
  std::size_t Connects() const { return connects_; }
  std::size_t Errors(std::int32_t code) const;

 private:
  TTavroSMSServer sms_;
  std::vector<Received> received_;
  std::map<std::string, std::vector<std::string>> events_;  // event -> SMS IDs
  std::map<std::int32_t, std::size_t> errors_;
  std::size_t connects_ = 0;
};

std::string Utf8(const std::u16string& text);

// Submits count messages of text (GSM, with receipts asked for) through a raw SMPP client as fast
// as the engine takes them, takes their receipts, and waits until the inbox holds them all.
void FillInbox(InboxEngine& engine, std::size_t count, const std::string& text);

// Every message GET /api/messages?query gives, page after page (each page's "next" is the
// "before" of the one after it). A 503 (too many lists at once) is asked again.
struct AllPages {
  std::vector<std::uint64_t> ids;  // in the order they came
  std::size_t pages = 0;
  std::size_t refused = 0;  // 503s
  bool failed = false;      // no answer, or one that is not a page
  std::string failure;      // what came instead of a page
};
AllPages FetchAllPages(std::uint16_t webPort, const std::string& query = "");

}  // namespace tavro::test
