// One driver instance as the host sees it: login settings and the three commands, called on
// any thread, never blocking on the network. Commands go in order through one short-locked
// queue to the instance's session on the I/O thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/Config.h"
#include "driver/EnvelopeReader.h"
#include "driver/LinksFile.h"
#include "driver/OutgoingMessage.h"
#include "driver/SessionEvents.h"

namespace tavro::driver {

class Session;

class DriverInstance {
 public:
  // Receives every notification (command, payload) on the I/O thread, and says what became of
  // it (TAVRO_NOTIFY_TAKEN, _BUSY or _GONE).
  using NotifyFunction = std::function<NotifyResult(const char* command, const char* payload)>;
  // The settings of a link that connects now, called on the host's thread by Connect (the
  // links file, LoadLinkSettings). Without one, every link has config.
  using SettingsFunction = std::function<LinksFileResult(const Login& login)>;

  // instance: the component's instance number (createTransportDriver's), which names the owner
  // of its entries in the receipt store by default; negative: none (the first number free).
  DriverInstance(asio::io_context& io, const Config& config, NotifyFunction notify, SettingsFunction settings = {},
                 std::int32_t instance = -1);
  // Closes the session on the I/O thread, silently.
  ~DriverInstance();
  DriverInstance(const DriverInstance&) = delete;
  DriverInstance& operator=(const DriverInstance&) = delete;

  void SetLogin(Login login);
  void Connect();
  void Disconnect();
  // "raised": the component has raised count of the envelopes it took as TAVRO_NOTIFY_QUEUED.
  void Raised(std::uint64_t count);
  // nullopt when the envelope was queued ("accepted"), otherwise the refusal. Null reads as
  // the empty text.
  std::optional<std::string> Envelope(const char* text);

  // Accepted messages that have not ended yet.
  std::size_t Pending() const;

 private:
  struct ConnectCommand {
    Login login;
    std::uint64_t generation;
    LinksFileResult settings;
  };
  struct DisconnectCommand {};
  // A connect's settings are several times a message's size, and every queued message would
  // take the room of the largest alternative: the rare connect is kept apart.
  using Command = std::variant<std::unique_ptr<ConnectCommand>, DisconnectCommand, OutgoingMessage>;

  // What the host's side and the session share; the session holds it as its SessionEvents.
  struct Shared : SessionEvents {
    explicit Shared(NotifyFunction n) : notify(std::move(n)) {}
    NotifyResult Notify(const char* command, const char* payload) override;
    void MessageEnded() override;
    void GaveUp(std::uint64_t generation) override;

    NotifyFunction notify;
    std::mutex mutex;
    bool accepting = false;         // told "connect" and not "disconnect", and not given up
    std::uint64_t generation = 0;   // of the last "connect"
    std::vector<Command> commands;  // waiting for the I/O thread
    std::vector<Command> draining;  // I/O thread only: the batch being run, kept for its capacity
    bool drainPosted = false;
    // The component's last "raised" count: a number, not a command, since it comes once per
    // batch of notifications and only the latest matters.
    std::uint64_t raised = 0;
    std::size_t queueLimit = 0;  // of the last "connect"
    TextSettings text;           // of the last "connect": how envelopes are encoded
    std::atomic<std::size_t> pending{0};
  };

  void Enqueue(Command command, std::unique_lock<std::mutex>& lock);
  static void Drain(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Session>& session);

  asio::io_context& io_;
  Config config_;
  SettingsFunction settings_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Session> session_;
  std::mutex loginMutex_;
  Login login_;
  std::atomic<std::uint16_t> reference_;  // of the next long message; starts at random
};

}  // namespace tavro::driver
