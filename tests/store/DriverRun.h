// Driver instances on their own I/O thread against tavro-engine, for the receipt store's end
// to end tests and their peer processes: send messages with chosen SMS IDs, read the reports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/DriverInstance.h"
#include "driver/IoThread.h"
#include "tests/driver/EnvelopeText.h"
#include "tests/driver/Recorder.h"

namespace tavro::test {

// The SMS ID and code of a delivery report envelope; empty id when it is none.
struct ReportSeen {
  std::string id;
  std::string code;
};
ReportSeen ReadReport(const Notification& n);
// The reports among notifications: SMS ID -> its codes in order.
std::map<std::string, std::string> ReportsIn(const std::vector<Notification>& all);

// Short timers, the engine's login, and this store.
driver::Config StoreConfig(const std::string& receiptStore);

class Instance {
 public:
  Instance(driver::IoThread& io, const driver::Config& config, std::uint16_t port);
  ~Instance();

  void Connect();
  bool WaitOnline();
  // Queues a message; its SMS ID is id. parts > 1 makes the text long enough for that many.
  void Send(const std::string& id, std::size_t parts = 1);
  // Reports seen so far: id -> codes in order.
  std::map<std::string, std::string> Reports() const;
  bool WaitForFinal(const std::vector<std::string>& ids, std::chrono::milliseconds timeout) const;
  std::size_t Count(const std::string& command, const std::string& part = "") const;
  Recorder& Log() { return *recorder_; }

 private:
  // Shared with the notification function: the session may still notify a moment after the
  // instance is gone (a "sendSuccess" that waited for the store, and the reports behind it).
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<driver::DriverInstance> driver_;
  std::uint16_t port_;
};

}  // namespace tavro::test
