// A stand-in for libtavroclient in tests: the same four exports, recording every call, with
// scripted replies to "envelope", and a way to play the driver's notifications back into the
// component, from the test's thread or from another one.
//
// Link the static library tavro_driver_double after the component's libraries. The exports are
// process-wide, so there is one double per process: DriverDouble::Get(). Call Reset() at the
// start of every test. Everything here is thread-safe; no lock is held while a callback runs,
// so the component may call back into the double from inside a notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavroclient.h"

namespace tavro {

struct DriverCall {
  enum class Kind { CreateTransportDriver, SetLogin, InfoReceivedStart, InfoReceivedEnd };

  Kind kind{};
  // The driver the call was about: the handle created, or the one passed in. 0 for
  // InfoReceivedEnd, which names no driver.
  TDriverHandle driver = 0;
  // The instance number of that driver (given to createTransportDriver), -1 when unknown.
  std::int32_t instance = -1;

  // createTransportDriver: the two texts that precede the instance number.
  std::string reserved1, reserved2;
  // setLogin.
  std::string server;
  std::int32_t port = 0;
  std::string user;
  std::string password;
  // infoReceivedStart: the command, and a copy of the payload (nullopt when it was null).
  std::string command;
  std::optional<std::string> payload;
  // infoReceivedStart: the reply returned. InfoReceivedEnd: the pointer given back.
  const char* reply = nullptr;

  std::thread::id thread;
};

// One notification as the driver would make it; a null text is std::nullopt.
struct DriverNotification {
  std::optional<std::string> command;
  std::optional<std::string> payload;
};

class DriverDouble {
 public:
  static DriverDouble& Get();

  // Forgets the calls, the scripted replies, the give-back counts and the hook. The driver
  // instances (handles and callbacks) stay: like the real library's, they are never released.
  void Reset();

  // The next reply to "envelope"; queued replies are used in order, and once the queue is
  // empty the reply is "accepted". std::nullopt scripts a null reply. Every reply is a fresh
  // text that stays readable until Reset(), so pointers are never reused within a test.
  void ScriptEnvelopeReply(std::optional<std::string> reply);

  // Runs inside infoReceivedStart, after the call is recorded and before it returns, without
  // a lock: a test can make the driver notify from within a command, as a real one may.
  void SetCommandHook(std::function<void(const DriverCall&)> hook);

  std::vector<DriverCall> Calls() const;
  // The calls about one driver (InfoReceivedEnd names no driver, so it is left out).
  std::vector<DriverCall> CallsFor(TDriverHandle driver) const;
  // The infoReceivedStart calls to one driver.
  std::vector<DriverCall> CommandsFor(TDriverHandle driver) const;

  // How often infoReceivedEnd was given this reply pointer (nullptr counts null give-backs).
  int GivenBackCount(const char* reply) const;
  // How often infoReceivedEnd was given a non-null pointer that the double never handed out.
  int UnknownGiveBacks() const;

  // The count of the last "raised" command to that driver: how many of the envelopes it took
  // as TAVRO_NOTIFY_QUEUED its component has raised (0 before any). The double answers "raised"
  // with "ok", like the real driver.
  std::uint64_t RaisedCount(TDriverHandle driver) const;

  // The driver created for an instance number, if any.
  std::optional<TDriverHandle> DriverOf(std::int32_t instance) const;
  TDriverNotify NotifyCallbackOf(std::int32_t instance) const;
  TDriverFree FreeCallbackOf(std::int32_t instance) const;

  // Calls the instance's notify callback on the calling thread and returns its result. Throws
  // std::logic_error when no driver was created for that number.
  std::int32_t Notify(std::int32_t instance, const char* command, const char* payload) const;
  // Plays the notifications, in order, for one instance on a new thread, waits for it, and
  // returns what the callback answered to each: TAVRO_NOTIFY_TAKEN, TAVRO_NOTIFY_QUEUED for an
  // "envelope" queued for the component's thread (which then reports it with "raised"),
  // TAVRO_NOTIFY_BUSY when the component's queue was full (a real driver would offer that one
  // again later), or TAVRO_NOTIFY_GONE when the component was destroyed.
  std::vector<std::int32_t> NotifyFromOtherThread(std::int32_t instance,
                                                  std::vector<DriverNotification> notifications) const;

  // Implementations of the four exports.
  TDriverHandle Create(const char* reserved1, const char* reserved2, std::int32_t instance, TDriverNotify notify,
                       TDriverFree free);
  std::int32_t SetLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                        const char* password);
  const char* Start(TDriverHandle driver, const char* command, const char* payload);
  void End(const char* reply);

 private:
  DriverDouble() = default;
  struct State;
  State& state() const;
};

}  // namespace tavro
