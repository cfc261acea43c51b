/*
 * Implements the four driver exports as thin forwards to one process-wide double, whose shared
 * state sits behind a single mutex. Each export call is appended to one list in the order it took
 * the lock, and the query methods filter copies of that list. Creating a driver stores its
 * callbacks under the instance number, and the notify methods look them up there, so a driver must
 * exist before a test can notify. Handing out a reply and giving it back are matched by pointer
 * value. The lock is released before a hook or callback runs, since either may come back in and
 * take it again.
 */
#include "tests/driver_double/DriverDouble.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavro {

// Two maps tie drivers and instances together, and Reset touches neither of them nor nextDriver,
// so a handle from an earlier test still resolves and no handle is issued twice.
struct DriverDouble::State {
  struct Instance {
    TDriverHandle driver = 0;
    TDriverNotify notify = nullptr;
    TDriverFree free = nullptr;
  };

  mutable std::mutex mutex;
  std::map<std::int32_t, Instance> instances;
  // Kept apart from instances because a second create for the same number replaces the entry
  // there, while the older handle must still resolve to its instance.
  std::map<TDriverHandle, std::int32_t> instanceOfDriver;
  TDriverHandle nextDriver = 0x7A000001;  // distinct, non-zero, never reused

  std::vector<DriverCall> calls;
  std::deque<std::optional<std::string>> envelopeReplies;
  std::deque<std::unique_ptr<std::string>> replies;  // kept readable until Reset
  std::map<const char*, int> handedOut;              // reply pointer -> times handed out
  // Counts null and unknown pointers too, so a key here need not appear in handedOut.
  std::map<const char*, int> givenBack;
  int unknownGiveBacks = 0;
  std::function<void(const DriverCall&)> hook;

  std::int32_t InstanceOf(TDriverHandle driver) const {
    const auto it = instanceOfDriver.find(driver);
    return it == instanceOfDriver.end() ? -1 : it->second;
  }

  // The caller must hold the mutex. The text is moved into its own heap string before c_str() is
  // taken, because a short string keeps its characters inside the object and a later move would
  // leave the pointer stale.
  const char* NewReply(std::string text) {
    replies.push_back(std::make_unique<std::string>(std::move(text)));
    const char* reply = replies.back()->c_str();
    ++handedOut[reply];
    return reply;
  }
};

DriverDouble& DriverDouble::Get() {
  static DriverDouble instance;
  return instance;
}

// Returns mutable state from a const method, which lets the const queries lock the mutex. The
// static is built on first use, so an export may be called at any point of start-up.
DriverDouble::State& DriverDouble::state() const {
  static State s;
  return s;
}

void DriverDouble::Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
  s.envelopeReplies.clear();
  s.replies.clear();
  s.handedOut.clear();
  s.givenBack.clear();
  s.unknownGiveBacks = 0;
  s.hook = nullptr;
}

void DriverDouble::ScriptEnvelopeReply(std::optional<std::string> reply) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.envelopeReplies.push_back(std::move(reply));
}

void DriverDouble::SetCommandHook(std::function<void(const DriverCall&)> hook) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.hook = std::move(hook);
}

std::vector<DriverCall> DriverDouble::Calls() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

// Works on the copy from Calls(), so no lock is held while filtering, and the order of the calls
// is kept. The kind is tested as well as the handle because InfoReceivedEnd records carry driver 0
// and would otherwise match a query for 0.
std::vector<DriverCall> DriverDouble::CallsFor(TDriverHandle driver) const {
  std::vector<DriverCall> result = Calls();
  std::erase_if(result, [driver](const DriverCall& call) {
    return call.kind == DriverCall::Kind::InfoReceivedEnd || call.driver != driver;
  });
  return result;
}

std::vector<DriverCall> DriverDouble::CommandsFor(TDriverHandle driver) const {
  std::vector<DriverCall> result = CallsFor(driver);
  std::erase_if(result, [](const DriverCall& call) { return call.kind != DriverCall::Kind::InfoReceivedStart; });
  return result;
}

int DriverDouble::GivenBackCount(const char* reply) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.givenBack.find(reply);
  return it == s.givenBack.end() ? 0 : it->second;
}

int DriverDouble::UnknownGiveBacks() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.unknownGiveBacks;
}

std::optional<TDriverHandle> DriverDouble::DriverOf(std::int32_t instance) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.instances.find(instance);
  if (it == s.instances.end()) return std::nullopt;
  return it->second.driver;
}

// Each "raised" payload overwrites the one before, so payloads "3" then "5" give 5, not 8. A
// "raised" with a null payload is skipped and leaves the earlier count standing.
std::uint64_t DriverDouble::RaisedCount(TDriverHandle driver) const {
  std::uint64_t count = 0;
  for (const DriverCall& call : CommandsFor(driver)) {
    if (call.command == "raised" && call.payload) count = std::strtoull(call.payload->c_str(), nullptr, 10);
  }
  return count;
}

TDriverNotify DriverDouble::NotifyCallbackOf(std::int32_t instance) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.instances.find(instance);
  return it == s.instances.end() ? nullptr : it->second.notify;
}

TDriverFree DriverDouble::FreeCallbackOf(std::int32_t instance) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.instances.find(instance);
  return it == s.instances.end() ? nullptr : it->second.free;
}

// NotifyCallbackOf has released the lock by the time the callback runs, so the callback can call
// the exports, for example to report "raised", without deadlock.
std::int32_t DriverDouble::Notify(std::int32_t instance, const char* command, const char* payload) const {
  const TDriverNotify notify = NotifyCallbackOf(instance);
  if (!notify) throw std::logic_error("driver double: no driver was created for instance " + std::to_string(instance));
  return notify(instance, command, payload);
}

std::vector<std::int32_t> DriverDouble::NotifyFromOtherThread(std::int32_t instance,
                                                              std::vector<DriverNotification> notifications) const {
  // Looked up on the calling thread, so that a missing driver throws to the test; an exception
  // leaving driverThread would end the process.
  const TDriverNotify notify = NotifyCallbackOf(instance);
  if (!notify) throw std::logic_error("driver double: no driver was created for instance " + std::to_string(instance));
  std::vector<std::int32_t> results;
  results.reserve(notifications.size());
  std::thread driverThread([&] {
    for (const DriverNotification& n : notifications) {
      results.push_back(
          notify(instance, n.command ? n.command->c_str() : nullptr, n.payload ? n.payload->c_str() : nullptr));
    }
  });
  // The join makes it sound to read results without a lock, and to capture locals by reference.
  driverThread.join();
  return results;
}

TDriverHandle DriverDouble::Create(const char* reserved1, const char* reserved2, std::int32_t instance,
                                   TDriverNotify notify, TDriverFree free) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const TDriverHandle driver = s.nextDriver++;
  // A repeated instance number replaces the handle and both callbacks, so DriverOf and Notify then
  // use the newest driver.
  s.instances[instance] = State::Instance{driver, notify, free};
  s.instanceOfDriver[driver] = instance;
  DriverCall call;
  call.kind = DriverCall::Kind::CreateTransportDriver;
  call.driver = driver;
  call.instance = instance;
  call.reserved1 = reserved1 ? reserved1 : "";
  call.reserved2 = reserved2 ? reserved2 : "";
  call.thread = std::this_thread::get_id();
  s.calls.push_back(std::move(call));
  return driver;
}

std::int32_t DriverDouble::SetLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                                    const char* password) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DriverCall call;
  call.kind = DriverCall::Kind::SetLogin;
  call.driver = driver;
  call.instance = s.InstanceOf(driver);
  call.server = server ? server : "";
  call.port = port;
  call.user = user ? user : "";
  call.password = password ? password : "";
  call.thread = std::this_thread::get_id();
  s.calls.push_back(std::move(call));
  return 0;
}

// Records the command and picks its reply under the lock, then runs the hook without it. Only
// "envelope" uses scripted replies; other commands get "ok". With "busy" and then std::nullopt
// queued, three envelopes get "busy", null and "accepted".
const char* DriverDouble::Start(TDriverHandle driver, const char* command, const char* payload) {
  State& s = state();
  DriverCall call;
  std::function<void(const DriverCall&)> hook;
  {
    std::lock_guard lock(s.mutex);
    call.kind = DriverCall::Kind::InfoReceivedStart;
    call.driver = driver;
    call.instance = s.InstanceOf(driver);
    call.command = command ? command : "";
    if (payload) call.payload = payload;
    call.thread = std::this_thread::get_id();
    if (call.command == "envelope") {
      std::optional<std::string> reply = "accepted";
      if (!s.envelopeReplies.empty()) {
        reply = std::move(s.envelopeReplies.front());
        s.envelopeReplies.pop_front();
      }
      if (reply) {
        call.reply = s.NewReply(std::move(*reply));
      } else {
        // call.reply is still null here, so the scripted null is counted under the null key.
        ++s.handedOut[nullptr];
      }
    } else {
      call.reply = s.NewReply("ok");
    }
    // Copied, not moved, because the hook and the return below still need call.
    s.calls.push_back(call);
    // The hook is copied so that it can run after the lock is gone, even if it replaces itself
    // through SetCommandHook.
    hook = s.hook;
  }
  if (hook) hook(call);
  return call.reply;
}

// Records the give-back first, so unknown pointers also show up in Calls() and GivenBackCount.
// Null is counted but is not unknown, and it matches no stored text. Scrambling keeps length and
// address, so "ok" reads "##" through the same pointer, and giving it back twice is still a known
// pointer with a count of 2.
void DriverDouble::End(const char* reply) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DriverCall call;
  call.kind = DriverCall::Kind::InfoReceivedEnd;
  call.reply = reply;
  call.thread = std::this_thread::get_id();
  s.calls.push_back(std::move(call));
  ++s.givenBack[reply];
  if (reply && s.handedOut.count(reply) == 0) {
    ++s.unknownGiveBacks;
    return;
  }
  // Scramble a reply once it is back, so that reading it afterwards shows up in a test.
  for (const auto& text : s.replies) {
    if (text->c_str() == reply) std::fill(text->begin(), text->end(), '#');
  }
}

}  // namespace tavro

extern "C" {

TDriverHandle TAVRO_STDCALL createTransportDriver(const char* reserved1, const char* reserved2, std::int32_t instance,
                                                  TDriverNotify notify, TDriverFree free) {
  return tavro::DriverDouble::Get().Create(reserved1, reserved2, instance, notify, free);
}

std::int32_t TAVRO_STDCALL setLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                                    const char* password) {
  return tavro::DriverDouble::Get().SetLogin(driver, server, port, user, password);
}

const char* TAVRO_STDCALL infoReceivedStart(TDriverHandle driver, const char* command, const char* payload) {
  return tavro::DriverDouble::Get().Start(driver, command, payload);
}

void TAVRO_STDCALL infoReceivedEnd(const char* reply) { tavro::DriverDouble::Get().End(reply); }

}  // extern "C"
