// Many components in one process: every one bound to the engine through the driver's single
// I/O thread, then all of them sending at once.
//
//   bench_scale [--components 1001] [--messages 100]
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Measure.h"
#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "tests/support/EngineProcess.h"

namespace tavro::bench {
namespace {

constexpr std::size_t kGoalRss = 100 * 1024 * 1024;

struct Counters {
  std::size_t connected = 0;
  std::size_t couldNotConnect = 0;
  std::size_t offline = 0;
  std::size_t accepted = 0;
  std::size_t rejected = 0;
  std::map<std::string, std::size_t> errors;  // "code: text" of OnError
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Main(int argc, char** argv) {
  const std::size_t components = ArgNumber(argc, argv, "--components", kServerInstanceSlots);
  const std::size_t messages = ArgNumber(argc, argv, "--messages", 100);
  if (components == 0 || components > static_cast<std::size_t>(kServerInstanceSlots)) {
    std::fprintf(stderr, "--components must be 1 to %d\n", kServerInstanceSlots);
    return 2;
  }
  // One socket per component here, and one per session in the engine, which inherits the limit.
  const std::size_t files = RaiseFileLimit();
  if (files < components + 64) {
    std::fprintf(stderr, "the open-file limit is %zu, too low for %zu components\n", files, components);
    return 1;
  }

  test::EngineProcess engine({"--quiet"});
  std::printf("bench_scale: %zu components, %zu messages each, tavro-engine on 127.0.0.1:%u, open-file limit %zu\n",
              components, messages, static_cast<unsigned>(engine.Port()), files);
  const std::size_t rssAtStart = PeakRssBytes();

  Counters counters;
  std::vector<std::unique_ptr<TTavroSMSServer>> servers;
  servers.reserve(components);
  for (std::size_t i = 0; i < components; ++i) {
    auto server = std::make_unique<TTavroSMSServer>();
    server->ServerIP = "127.0.0.1";
    server->ServerPort = engine.Port();
    server->OnServerConnected = [&counters] { ++counters.connected; };
    server->OnServerCouldNotConnect = [&counters] { ++counters.couldNotConnect; };
    server->OnServerDisconnected = [&counters] { ++counters.offline; };
    server->OnSMSAccepted = [&counters](AnsiString) { ++counters.accepted; };
    server->OnSMSRejected = [&counters](AnsiString) { ++counters.rejected; };
    server->OnError = [&counters](std::int32_t code, AnsiString text) {
      ++counters.errors[std::to_string(code) + ": " + text];
    };
    servers.push_back(std::move(server));
  }

  const Clock::time_point bindStart = Clock::now();
  for (auto& server : servers) server->SetActive(true);
  const bool allBound = ProcessMessagesUntil(
      [&] { return counters.connected + counters.couldNotConnect >= components; }, std::chrono::seconds(120));
  const double bindSeconds = Since(bindStart);
  const std::size_t rssBound = PeakRssBytes();
  std::printf("bind:  %zu of %zu bound in %.3f s (%zu could not connect)%s\n", counters.connected, components,
              bindSeconds, counters.couldNotConnect, allBound ? "" : " -- gave up after 120 s");
  std::printf("       peak RSS %s with all bound (%s at start)\n", Mebibytes(rssBound).c_str(),
              Mebibytes(rssAtStart).c_str());
  if (counters.connected < components) return 1;

  // Round-robin over the components, so that every session has work at the same time.
  const std::size_t total = components * messages;
  const std::size_t inFlight = 50'000;
  std::size_t sent = 0;
  const Clock::time_point sendStart = Clock::now();
  const WideString originator = u"+19995550103";
  const WideString recipient = u"+15550100001";
  for (std::size_t round = 0; round < messages; ++round) {
    for (auto& server : servers) {
      if (sent - counters.accepted - counters.rejected >= inFlight) {
        ProcessMessagesUntil([&] { return sent - counters.accepted - counters.rejected < inFlight / 2; },
                             std::chrono::seconds(30));
      }
      AnsiString smsid;
      server->SendSMSEx(originator, recipient, u"SMS:TEXT", AnsiToWide("Scale message " + std::to_string(sent)),
                        WideString(), smsid);
      if (++sent % 256 == 0) ProcessMessages();
    }
  }
  const bool allEnded = ProcessMessagesUntil([&] { return counters.accepted + counters.rejected >= total; },
                                             std::chrono::seconds(120));
  const double sendSeconds = Since(sendStart);
  const std::size_t rssSent = PeakRssBytes();
  std::printf("send:  %.0f msg/s aggregate (%zu accepted, %zu rejected of %zu in %.3f s)%s\n",
              static_cast<double>(counters.accepted) / sendSeconds, counters.accepted, counters.rejected, total,
              sendSeconds, allEnded ? "" : " -- gave up after 120 s");
  for (const auto& [text, n] : counters.errors) std::printf("       OnError %s (%zu times)\n", text.c_str(), n);
  std::printf("       peak RSS %s after sending (goal under %s: %s)\n", Mebibytes(rssSent).c_str(),
              Mebibytes(kGoalRss).c_str(), rssSent < kGoalRss ? "met" : "NOT met");

  const std::size_t offlineBefore = counters.offline;
  for (auto& server : servers) server->SetActive(false);
  ProcessMessagesUntil([&] { return counters.offline - offlineBefore >= components; }, std::chrono::seconds(30));
  return allEnded ? 0 : 1;
}

}  // namespace
}  // namespace tavro::bench

int main(int argc, char** argv) {
  try {
    return tavro::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scale: %s\n", e.what());
    return 1;
  }
}
