// Many components in one process: every one bound to the engine through the driver's single
// I/O thread, then all of them sending at once; then one of them alone, for comparison.
//
// Progress goes to stderr, figures to stdout. bench_scale --help lists the options.
#include <malloc.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Measure.h"
#include "bench/common/BenchCommandLine.h"
#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "tests/support/EngineProcess.h"

namespace tavro::bench {
namespace {

// The goals decide only the printed verdicts. Missing one does not change the exit code.
constexpr std::size_t kGoalRss = 100 * 1024 * 1024;
constexpr double kGoalAggregateShare = 0.9;  // of one component's msg/s

// One object collects the events of all components, and its totals run on through the whole
// benchmark. A phase therefore has to subtract the values it started with. The fields are plain
// integers without a lock, so the handlers must run on the thread that reads them.
struct Counters {
  std::size_t connected = 0;
  std::size_t couldNotConnect = 0;
  std::size_t offline = 0;
  std::size_t accepted = 0;
  std::size_t rejected = 0;
  std::map<std::string, std::size_t> errors;  // "code: text" of OnError
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// What glibc's malloc holds: in use by the process, and taken from the system (the rest of which
// is free room kept in its arenas, which the peak RSS counts too once touched).
struct HeapUse {
  std::size_t inUse = 0;
  std::size_t held = 0;
  void Sample() {
    const struct mallinfo2 info = mallinfo2();
    inUse = std::max(inUse, info.uordblks + info.hblkhd);
    held = std::max(held, info.arena + info.hblkhd);
  }
};

// Sends `rounds` messages from each of the servers, round-robin so that every session has work
// at the same time, and waits for their outcomes; returns the messages a second, 0 when not all ended.
double SendRounds(std::vector<TTavroSMSServer*> servers, std::size_t rounds, std::size_t inFlight, Counters& counters) {
  const std::size_t acceptedBefore = counters.accepted;
  const std::size_t rejectedBefore = counters.rejected;
  const std::size_t endedBefore = acceptedBefore + rejectedBefore;
  const std::size_t total = servers.size() * rounds;
  std::size_t sent = 0;
  const auto ended = [&] { return counters.accepted + counters.rejected - endedBefore; };
  const std::map<int, ThreadCpu> threadsBefore = ThreadCpuSeconds();
  HeapUse heap;
  const Clock::time_point start = Clock::now();
  const WideString originator = u"+19995550103";
  const WideString recipient = u"+15550100001";
  for (std::size_t round = 0; round < rounds; ++round) {
    for (TTavroSMSServer* server : servers) {
      if (sent - ended() >= inFlight) {
        ProcessMessagesUntil([&] { return sent - ended() < inFlight / 2; }, std::chrono::seconds(30));
      }
      AnsiString smsid;
      server->SendSMSEx(originator, recipient, u"SMS:TEXT", AnsiToWide("Scale message " + std::to_string(sent)),
                        WideString(), smsid);
      if (++sent % 256 == 0) ProcessMessages();
      if (sent % 4096 == 0) heap.Sample();
    }
  }
  const bool allEnded = ProcessMessagesUntil([&] { return ended() >= total; }, std::chrono::seconds(120));
  heap.Sample();
  const double seconds = Since(start);
  std::printf("       %zu accepted, %zu rejected of %zu in %.3f s%s\n", counters.accepted - acceptedBefore,
              counters.rejected - rejectedBefore, total, seconds, allEnded ? "" : " -- gave up after 120 s");
  // The busiest thread (near 100 %) sets the pace, and what waits for it is what the peak holds.
  std::printf("       threads: %s\n", ThreadUsage(threadsBefore, ThreadCpuSeconds(), seconds).c_str());
  // Sampled every 4,096 sends: the heap's share of the peak, and the free room malloc kept.
  std::printf("       heap in use at most %s, taken from the system at most %s (malloc's arenas)\n",
              Mebibytes(heap.inUse).c_str(), Mebibytes(heap.held).c_str());
  return allEnded ? static_cast<double>(total) / seconds : 0;
}

int Main(int argc, char** argv) {
  std::size_t components = kServerInstanceSlots;
  std::size_t perComponent = 1000;
  std::size_t inFlight = 50'000;
  CLI::App app(
      "Many components in one process on the driver's one I/O thread: time to bind, messages a second "
      "and peak memory, against one component alone.",
      "bench_scale");
  bench::PrepareCommandLine(app);
  app.add_option("--components", components, "components (default 1001, the most a process can have)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, static_cast<std::size_t>(kServerInstanceSlots)).description(""));
  app.add_option("--per-component", perComponent,
                 "messages each component sends before the peak RSS is read (default 1000)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}).description(""));
  // The lower bound is 2 because SendRounds waits for fewer than half the limit. With 1 the half
  // would be 0, and an unsigned count can never be below that.
  app.add_option("--in-flight", inFlight, "sends not ended yet, at most, over all components (default 50000)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{2}, std::size_t{10'000'000}).description(""));
  app.footer(
      "Exit codes: 0 when every message ended, 1 when not or when the components did not all bind, 2 for "
      "bad arguments.");
  if (const auto exit = bench::ParseCommandLine(app, argc, argv)) return *exit;

  // One socket per component here, and one per session in the engine, which inherits the limit.
  const std::size_t files = RaiseFileLimit();
  // Leaves room for 64 descriptors besides the component sockets. The default of 1001 components
  // needs 1065, so a limit of 1024 is refused before anything starts.
  if (files < components + 64) {
    std::fprintf(stderr, "bench_scale: the open-file limit is %zu, too low for %zu components; raise it (ulimit -n)\n",
                 files, components);
    return 1;
  }

  test::EngineProcess engine({"--quiet"});
  std::printf(
      "bench_scale: %zu components, %zu messages each, at most %zu in flight, tavro-engine on 127.0.0.1:%u, "
      "open-file limit %zu\n",
      components, perComponent, inFlight, static_cast<unsigned>(engine.Port()), files);
  // A peak never falls, so each later reading includes what came before it. The order of the
  // readings matters: the one for sending must be taken before the run with a single component.
  const std::size_t rssAtStart = PeakRssBytes();

  // Declared before the components, whose handlers hold references to it, so that it is destroyed
  // after them.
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
      // Equal errors share one entry with a count, which keeps the final list short when many
      // components report the same thing.
      ++counters.errors[std::to_string(code) + ": " + text];
    };
    servers.push_back(std::move(server));
  }

  std::fprintf(stderr, "bench_scale: binding %zu components...\n", components);
  const Clock::time_point bindStart = Clock::now();
  // The outcome of each bind arrives later as an event, so all of them are started first and then
  // awaited together. The measured time runs from the first start to the last outcome.
  for (auto& server : servers) server->SetActive(true);
  // Failed connections count as well, so one refusal does not hold the wait for the full 120
  // seconds.
  const bool allBound = ProcessMessagesUntil(
      [&] { return counters.connected + counters.couldNotConnect >= components; }, std::chrono::seconds(120));
  const double bindSeconds = Since(bindStart);
  const std::size_t rssBound = PeakRssBytes();
  std::printf("bind:  %zu of %zu bound in %.3f s (%zu could not connect)%s\n", counters.connected, components,
              bindSeconds, counters.couldNotConnect, allBound ? "" : " -- gave up after 120 s");
  std::printf("       peak RSS %s with all bound (%s at start)\n", Mebibytes(rssBound).c_str(),
              Mebibytes(rssAtStart).c_str());
  // A partial set would make the aggregate figure and the memory reading describe fewer components
  // than requested.
  if (counters.connected < components) return 1;

  std::fprintf(stderr, "bench_scale: %zu messages from each component...\n", perComponent);
  // Plain pointers for SendRounds; servers keeps the ownership and must outlive them.
  std::vector<TTavroSMSServer*> all;
  for (auto& server : servers) all.push_back(server.get());
  std::printf("send:  %zu components at once\n", components);
  const double aggregate = SendRounds(all, perComponent, inFlight, counters);
  const std::size_t rssSent = PeakRssBytes();
  std::printf("       %.0f msg/s aggregate\n", aggregate);
  std::printf("       peak RSS %s after sending (goal under %s: %s)\n", Mebibytes(rssSent).c_str(),
              Mebibytes(kGoalRss).c_str(), Verdict(rssSent < kGoalRss));

  // The same number of messages from one component, the others switched off.
  std::fprintf(stderr, "bench_scale: the same from one component alone...\n");
  const std::size_t offlineBefore = counters.offline;
  // Starts at 1 to keep the first component bound. With a single component nothing is switched
  // off, and the wait below has a target of 0 and ends at once.
  for (std::size_t i = 1; i < servers.size(); ++i) servers[i]->SetActive(false);
  ProcessMessagesUntil([&] { return counters.offline - offlineBefore >= components - 1; }, std::chrono::seconds(30));
  std::printf("alone: 1 component, %zu messages\n", components * perComponent);
  // One component now does the work of all: 1001 components with 1000 messages each become
  // 1,001,000 rounds on one session. The total and the in-flight limit stay equal, so the two
  // rates can be compared.
  const double alone = SendRounds({servers.front().get()}, components * perComponent, inFlight, counters);
  std::printf("       %.0f msg/s\n", alone);
  // The check for a rate above 0 avoids a division by zero after an incomplete run. If one
  // component reaches 50,000 msg/s, the aggregate must be at least 45,000 to meet the goal.
  std::printf("aggregate/alone: %.2f (goal at least %.2f: %s)\n", alone > 0 ? aggregate / alone : 0.0,
              kGoalAggregateShare, Verdict(alone > 0 && aggregate >= kGoalAggregateShare * alone));
  for (const auto& [text, n] : counters.errors) std::printf("       OnError %s (%zu times)\n", text.c_str(), n);

  servers.front()->SetActive(false);
  // Still counts from offlineBefore, so the target is all components, including those switched off
  // before the second run.
  ProcessMessagesUntil([&] { return counters.offline - offlineBefore >= components; }, std::chrono::seconds(30));
  return aggregate > 0 && alone > 0 ? 0 : 1;
}

}  // namespace
}  // namespace tavro::bench

int main(int argc, char** argv) {
  // An exception from any phase ends with code 1, the same as an incomplete run, and its text goes
  // to stderr, apart from the figures.
  try {
    return tavro::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scale: %s\n", e.what());
    return 1;
  }
}
