// Notifications the component could not take yet (DriverNotify answered TAVRO_NOTIFY_BUSY),
// kept in order with every later one of the instance, and offered again on a short timer
// (1 ms, doubling to 50 ms) until the component takes them. An answer to the SMSC that must
// wait until a notification has been taken (deliver_sm_resp) rides on that notification.
//
// While it is not empty the session reads nothing from its links, so it stays small by
// construction: from the SMSC at most the notifications of the one PDU being handled when the
// component filled up (a deliver_sm's envelope, or a message's "sendSuccess" with the two
// reports that waited for it); with reading held no request times out, so the rest comes from
// a link the driver notices is lost (its connection states and the endings of the submits of
// one window) and from the host's own commands ("disconnect" ends the messages the host
// queued, at most queue_limit). I/O thread only.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "driver/Config.h"
#include "driver/Deadline.h"

namespace tavro::driver {

class NotificationBacklog {
 public:
  // Offers one notification to the component: true when it was taken.
  using OfferFunction = std::function<bool(const char* command, const std::string& payload)>;

  // onEmpty runs when the last waiting notification has been taken.
  NotificationBacklog(asio::io_context& io, OfferFunction offer, std::function<void()> onEmpty);

  // Offers the notification at once, or, while others wait or when it is refused, keeps it
  // behind them. command is a literal: it is kept as a pointer.
  void Notify(const char* command, const std::string& payload);
  // Runs then once every notification waiting now has been taken; at once when none waits.
  void AfterWaiting(std::function<void()> then);

  bool Empty() const { return waiting_.empty(); }
  std::size_t Size() const { return waiting_.size(); }
  // Forgets everything that waits, answers included (the instance is going away).
  void Clear();

 private:
  struct Waiting {
    const char* command;
    std::string payload;
    std::function<void()> then;  // after this one is taken
  };

  void OnDue();

  OfferFunction offer_;
  std::function<void()> onEmpty_;
  Deadline deadline_;
  std::deque<Waiting> waiting_;
  Millis delay_;
};

}  // namespace tavro::driver
