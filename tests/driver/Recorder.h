// Collects driver notifications from the I/O thread for a test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/SessionEvents.h"

namespace tavro::test {

struct Notification {
  std::string command;
  std::string payload;
  bool operator==(const Notification&) const = default;
};

class Recorder {
 public:
  // The function to hand a DriverInstance.
  std::function<driver::NotifyResult(const char*, const char*)> Function() {
    return [this](const char* command, const char* payload) {
      std::lock_guard lock(mutex_);
      Notification n{command != nullptr ? command : "", payload != nullptr ? payload : ""};
      if (gone_) {
        ++offeredWhileGone_;
        return driver::NotifyResult::Gone;
      }
      if (busy_) {
        // A component whose queue is full: the notification is not taken, only counted.
        if (refused_.empty() || !(refused_.back() == n)) refused_.push_back(std::move(n));
        return driver::NotifyResult::Busy;
      }
      seen_.push_back(std::move(n));
      changed_.notify_all();
      return driver::NotifyResult::Taken;
    };
  }

  // From now on every notification is answered as a destroyed component answers it.
  void SetGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  // Notifications offered since SetGone.
  std::size_t OfferedWhileGone() const {
    std::lock_guard lock(mutex_);
    return offeredWhileGone_;
  }

  // While busy every notification is refused, as a component with a full queue refuses it.
  void SetBusy(bool busy) {
    std::lock_guard lock(mutex_);
    busy_ = busy;
  }
  // The notifications refused, each once however often it was offered again.
  std::vector<Notification> Refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  std::vector<Notification> All() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits (bounded) until pred holds for what has been seen.
  bool WaitUntil(const std::function<bool(const std::vector<Notification>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(seen_); });
  }

  // Waits until a notification with this command (and a payload containing part) has been seen
  // at least count times.
  bool WaitFor(const std::string& command, const std::string& part = "", std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return WaitUntil([&](const std::vector<Notification>& all) { return Count(all, command, part) >= count; }, timeout);
  }

  std::size_t Count(const std::string& command, const std::string& part = "") const {
    std::lock_guard lock(mutex_);
    return Count(seen_, command, part);
  }

  // The notifications with this command, in order.
  std::vector<std::string> Payloads(const std::string& command) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Notification& n : seen_) {
      if (n.command == command) out.push_back(n.payload);
    }
    return out;
  }

  static std::size_t Count(const std::vector<Notification>& all, const std::string& command, const std::string& part) {
    std::size_t n = 0;
    for (const Notification& x : all) {
      if (x.command == command && x.payload.find(part) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Notification> seen_;
  bool busy_ = false;
  bool gone_ = false;
  std::size_t offeredWhileGone_ = 0;
  std::vector<Notification> refused_;
};

}  // namespace tavro::test
