/*
 * Runs a driver instance against an engine on the loopback address and turns what it notifies into
 * delivery codes per SMS ID. Callers connect, wait for "online" and then send. The notifications
 * gather in a shared recorder, and the queries parse its whole log afresh on every call, so they
 * keep no state of their own.
 */
#include "tests/store/DriverRun.h"

#include "tavro/DefaultPassword.h"

namespace tavro::test {
namespace {

// Plain text search for the first exact <name> pair: attributes are not matched and entities stay
// escaped. A missing element and an empty one both give "".
std::string Element(const std::string& text, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const auto a = text.find(open);
  if (a == std::string::npos) return {};
  const auto b = text.find(close, a);
  // For "<Message>0</Message>", a is 0, the tag takes 9 characters and b is 10, so one character
  // is taken from position 9.
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

}  // namespace

ReportSeen ReadReport(const Notification& n) {
  if (n.command != "envelope" || Element(n.payload, "MessageType") != "DELIVERYREPORT") return {};
  return {Element(n.payload, "CallbackId"), Element(n.payload, "Message")};
}

driver::Config StoreConfig(const std::string& receiptStore) {
  driver::Config c;
  c.response_timeout = std::chrono::milliseconds(3000);
  c.enquire_link_idle = std::chrono::seconds(60);
  c.unbind_timeout = std::chrono::milliseconds(300);
  c.backoff_initial = std::chrono::milliseconds(20);
  c.backoff_max = std::chrono::milliseconds(100);
  c.receipt_store = receiptStore;
  c.receipt_store_retry = std::chrono::milliseconds(200);
  return c;
}

Instance::Instance(driver::IoThread& io, const driver::Config& config, std::uint16_t port)
    : driver_(std::make_unique<driver::DriverInstance>(
          io.Context(), config,
          [recorder = recorder_, f = recorder_->Function()](const char* c, const char* p) { return f(c, p); })),
      port_(port) {
  driver_->SetLogin(driver::Login{"127.0.0.1", port_, "admin", kDefaultPassword});
}

Instance::~Instance() = default;

void Instance::Connect() { driver_->Connect(); }

bool Instance::WaitOnline() { return recorder_->WaitFor("connectionState", "online"); }

void Instance::Send(const std::string& id, std::size_t parts) {
  std::string text = "Hello from " + id;
  // Three parts give 153 * 2 + 10 = 316 characters: two full parts and a short third.
  if (parts > 1) text = std::string(153 * (parts - 1) + 10, 'x');
  driver_->Envelope(EnvelopeText(EnvelopeFields().Text(text).Id(id)).c_str());
}

std::map<std::string, std::string> ReportsIn(const std::vector<Notification>& all) {
  std::map<std::string, std::string> reports;
  for (const Notification& n : all) {
    const ReportSeen r = ReadReport(n);
    // Codes are appended, so "1" followed by "0" reads "10", and a final report told twice would
    // show as "100".
    if (!r.id.empty()) reports[r.id] += r.code;
  }
  return reports;
}

std::map<std::string, std::string> Instance::Reports() const { return ReportsIn(recorder_->All()); }

bool Instance::WaitForFinal(const std::vector<std::string>& ids, std::chrono::milliseconds timeout) const {
  return recorder_->WaitUntil(
      [&](const std::vector<Notification>& all) {
        std::map<std::string, bool> final;
        for (const Notification& n : all) {
          const ReportSeen r = ReadReport(n);
          // "0" and "2" end a message's story, while "1" is only intermediate. Other notifications
          // yield an empty code and never match.
          if (r.code == "0" || r.code == "2") final[r.id] = true;
        }
        for (const std::string& id : ids) {
          if (!final.count(id)) return false;
        }
        return true;
      },
      timeout);
}

std::size_t Instance::Count(const std::string& command, const std::string& part) const {
  std::size_t n = 0;
  for (const Notification& x : recorder_->All()) {
    // An empty part is found in every payload, so the default counts by command alone.
    if (x.command == command && x.payload.find(part) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace tavro::test
