#include "driver/Api.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/DriverInstance.h"
#include "driver/EnvironmentNames.h"
#include "driver/HostCodePage.h"
#include "driver/IoThread.h"
#include "driver/LinksFile.h"
#include "driver/Replies.h"

namespace tavro::driver::api {
namespace {

// Kept outside Runtime because it is read after that object is gone; an atomic bool has no
// destructor work, so it stays readable.
std::atomic<bool> g_gone{false};  // the runtime has been destroyed at process exit

class Runtime {
 public:
  static Runtime& Get() {
    static Runtime runtime;
    return runtime;
  }

  ~Runtime() {
    io_.Stop();
    std::lock_guard lock(mutex_);
    instances_.clear();  // sockets close while their io_context still exists
    g_gone = true;
  }

  asio::io_context& Io() { return io_.Context(); }

  // The thread starts with the first command. Its stop is registered then, after the host's
  // message windows exist, so it runs before they are torn down at exit and no notification
  // reaches a host that is half gone.
  void StartIo() {
    std::call_once(started_, [this] {
      io_.Start();
      // Exit handlers run in reverse order of registration, and Runtime was fully constructed
      // before this one, so this stop comes before ~Runtime. The destructor calls Stop again, so
      // Stop must allow a second call.
      std::atexit([] { Runtime::Get().io_.Stop(); });
    });
  }

  // The handle is the table size after the insert: the third instance sits at index 2 and gets 3.
  // Entries are not removed before exit, which is why a handle is not reused. The limit makes
  // 0xFFFFFFFE the highest handle.
  TDriverHandle Add(std::shared_ptr<DriverInstance> instance) {
    std::lock_guard lock(mutex_);
    if (instances_.size() >= 0xFFFFFFFEu) return 0;
    instances_.push_back(std::move(instance));
    return static_cast<TDriverHandle>(instances_.size());
  }

  // Returns a copy of the pointer, so the caller can use the instance after the mutex is released.
  // Null for 0 and for handles beyond the table.
  std::shared_ptr<DriverInstance> Find(TDriverHandle handle) {
    std::lock_guard lock(mutex_);
    if (handle == 0 || handle > instances_.size()) return nullptr;
    return instances_[handle - 1];
  }

 private:
  IoThread io_;
  std::once_flag started_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<DriverInstance>> instances_;  // index = handle - 1
};

// Constructing a std::string from null is undefined, so a null argument becomes an empty string.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// TAVROCLIENT_SETTINGS (or its old name), read once.
const EnvironmentValue& Overrides() {
  static const EnvironmentValue overrides = ReadEnvironment(kSettingsVariable);
  return overrides;
}

}  // namespace

const std::string& ProcessOverrides() { return Overrides().value; }

const Config& ProcessConfig() {
  static const Config config = [] {
    Config c;
    std::vector<std::string> errors;
    ApplyConfigOverrides(ProcessOverrides(), c, errors);
    for (const std::string& e : errors) {
      std::fprintf(stderr, "tavroclient: %s: %s; ignored\n", Overrides().from, e.c_str());
    }
    return c;
  }();
  return config;
}

TDriverHandle Create(std::int32_t instance, TDriverNotify notify) {
  if (g_gone) return 0;
  ApplyHostCodePage();
  Runtime& runtime = Runtime::Get();
  DriverInstance::NotifyFunction forward;
  if (notify != nullptr) {
    forward = [notify, instance](const char* command, const char* payload) {
      switch (notify(instance, command, payload)) {
        case TAVRO_NOTIFY_BUSY:
          return NotifyResult::Busy;
        case TAVRO_NOTIFY_GONE:
          return NotifyResult::Gone;
        case TAVRO_NOTIFY_QUEUED:
          return NotifyResult::Queued;
        default:
          return NotifyResult::Taken;  // a value this driver does not know, as before it
      }
    };
  }
  auto settings = [](const Login& login) {
    return LoadLinkSettings(login, LinksFileSearch::FromEnvironment(), ProcessOverrides());
  };
  return runtime.Add(
      std::make_shared<DriverInstance>(runtime.Io(), ProcessConfig(), std::move(forward), settings, instance));
}

std::int32_t SetLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                      const char* password) {
  if (g_gone) return -1;
  auto instance = Runtime::Get().Find(driver);
  if (!instance) return -1;
  instance->SetLogin(Login{Text(server), port, Text(user), Text(password)});
  return 0;
}

const char* Command(TDriverHandle driver, const char* command, const char* payload) {
  if (g_gone) return reply::kNotConnected;
  Runtime& runtime = Runtime::Get();
  auto instance = runtime.Find(driver);
  if (!instance) return reply::kInvalidHandle;
  if (command == nullptr) return reply::kUnknownCommand;
  if (std::strcmp(command, "envelope") == 0) {
    runtime.StartIo();
    std::optional<std::string> refusal = instance->Envelope(payload);
    return refusal ? reply::Make(*refusal) : reply::kAccepted;
  }
  if (std::strcmp(command, "connect") == 0) {
    runtime.StartIo();
    instance->Connect();
    return reply::kOk;
  }
  if (std::strcmp(command, "disconnect") == 0) {
    runtime.StartIo();
    instance->Disconnect();
    return reply::kOk;
  }
  if (std::strcmp(command, "raised") == 0) {
    // The component raised that many of the envelopes it queued (TAVRO_NOTIFY_QUEUED).
    std::uint64_t count = 0;
    const char* text = payload != nullptr ? payload : "";
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, count);
    if (ec != std::errc() || at != end || at == text) return reply::kUnknownCommand;
    instance->Raised(count);
    return reply::kOk;
  }
  return reply::kUnknownCommand;
}

void Release(const char* reply) { reply::Release(reply); }

}  // namespace tavro::driver::api
