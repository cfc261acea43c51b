// End-to-end throughput: N messages through SendSMSEx and the real driver to a tavro-engine on
// the loopback, then the same messages from a raw pipelined SMPP client to the same engine.
//
//   bench_e2e [--count 200000] [--in-flight 50000] [--raw-window 64] [--receipt-delay MS] [--no-raw]
//
// Both runs ask for receipts as the driver does, so the engine does the same work for each.
// --receipt-delay goes to the engine: a delay longer than the run keeps receipts out of it.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "ComponentRun.h"
#include "Measure.h"
#include "RawClient.h"
#include "driver/Config.h"
#include "tavro/DefaultPassword.h"
#include "tests/support/EngineProcess.h"

namespace tavro::bench {
namespace {

// What the driver writes in every submit_sm: a final receipt and intermediate notifications.
constexpr std::uint8_t kDriverRegisteredDelivery = 0x11;

constexpr double kGoalRate = 100'000;
constexpr double kGoalRatio = 0.5;

struct Usage {
  double cpu = 0;
  double engineCpu = 0;
  std::map<int, ThreadCpu> threads;
  Clock::time_point wall;
};

Usage Now() { return Usage{ProcessCpuSeconds(), ChildrenCpuSeconds(), ThreadCpuSeconds(), Clock::now()}; }

void PrintLine(const char* name, std::size_t count, std::size_t accepted, std::size_t failed, double seconds,
               std::vector<double>& latencies, const Usage& before, const Usage& after) {
  const Spread spread = Percentiles(latencies);
  const double perThousand = 1000.0 / static_cast<double>(count);
  std::printf("%-9s %10.0f msg/s  (%zu accepted, %zu not, in %.3f s)\n", name,
              seconds > 0 ? static_cast<double>(accepted) / seconds : 0.0, accepted, failed, seconds);
  std::printf("%-9s latency p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, max %.2f ms\n", "", spread.p50 / 1000,
              spread.p99 / 1000, spread.p999 / 1000, spread.max / 1000);
  std::printf("%-9s CPU %.4f s per 1,000 messages (engine: %.4f s)\n", "", (after.cpu - before.cpu) * perThousand,
              (after.engineCpu - before.engineCpu) * perThousand);
  // Which thread is the bottleneck: one near 100% of the wall time is.
  std::printf("%-9s threads: %s\n", "",
              ThreadUsage(before.threads, after.threads, std::chrono::duration<double>(after.wall - before.wall).count())
                  .c_str());
}

int Main(int argc, char** argv) {
  const std::size_t count = ArgNumber(argc, argv, "--count", 200'000);
  const std::size_t inFlight = ArgNumber(argc, argv, "--in-flight", 50'000);
  // The raw client keeps as many submits outstanding as the driver does by default.
  const std::size_t rawWindow = ArgNumber(argc, argv, "--raw-window", driver::Config{}.window);
  const bool withRaw = !ArgFlag(argc, argv, "--no-raw");
  if (count == 0 || inFlight == 0) {
    std::fprintf(stderr, "--count and --in-flight must be at least 1\n");
    return 2;
  }

  std::vector<std::string> engineArgs{"--quiet"};
  if (const std::size_t delay = ArgNumber(argc, argv, "--receipt-delay", 0); delay > 0) {
    engineArgs.insert(engineArgs.end(), {"--receipt-delay", std::to_string(delay)});
  }
  test::EngineProcess engine(engineArgs);
  std::printf("bench_e2e: %zu messages to tavro-engine on 127.0.0.1:%u, at most %zu in flight through the component\n",
              count, static_cast<unsigned>(engine.Port()), inFlight);

  const Usage beforeComponent = Now();
  ComponentRunResult component = RunComponent({engine.Port(), count, inFlight, std::chrono::seconds(30)});
  const Usage afterComponent = Now();
  const std::size_t peakRss = PeakRssBytes();
  if (!component.error.empty()) {
    std::fprintf(stderr, "component run failed: %s\n", component.error.c_str());
    return 1;
  }
  PrintLine("component", count, component.accepted, component.rejected, component.seconds, component.latencyMicros,
            beforeComponent, afterComponent);
  std::printf("%-9s %.3f s inside SendSMSEx (%.2f us a call), %zu delivery reports during the run, peak RSS %s\n", "",
              component.sendSeconds, component.sendSeconds * 1e6 / static_cast<double>(count), component.reports,
              Mebibytes(peakRss).c_str());
  for (const auto& [text, n] : component.errors) std::printf("%-9s OnError %s (%zu times)\n", "", text.c_str(), n);
  const double componentRate = component.seconds > 0 ? static_cast<double>(component.accepted) / component.seconds : 0;

  if (!withRaw) return 0;
  RawRunOptions rawOptions;
  rawOptions.port = engine.Port();
  rawOptions.user = "admin";
  rawOptions.password = kDefaultPassword;
  rawOptions.count = count;
  rawOptions.window = rawWindow;
  rawOptions.registeredDelivery = kDriverRegisteredDelivery;
  const Usage beforeRaw = Now();
  RawRunResult raw = RunRawClient(rawOptions);
  const Usage afterRaw = Now();
  if (!raw.error.empty()) {
    std::fprintf(stderr, "raw client run failed: %s\n", raw.error.c_str());
    return 1;
  }
  std::printf("raw client, window %zu:\n", rawWindow);
  PrintLine("raw", count, raw.accepted, raw.refused, raw.seconds, raw.latencyMicros, beforeRaw, afterRaw);
  const double rawRate = raw.seconds > 0 ? static_cast<double>(raw.accepted) / raw.seconds : 0;

  const double ratio = rawRate > 0 ? componentRate / rawRate : 0;
  std::printf("ratio component/raw: %.2f (goal at least %.1f: %s); component goal %.0f msg/s: %s\n", ratio, kGoalRatio,
              ratio >= kGoalRatio ? "met" : "NOT met", kGoalRate, componentRate >= kGoalRate ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace tavro::bench

int main(int argc, char** argv) {
  try {
    return tavro::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_e2e: %s\n", e.what());
    return 1;
  }
}
