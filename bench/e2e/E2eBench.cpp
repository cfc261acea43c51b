// End-to-end throughput: N messages through SendSMSEx and the real driver to a tavro-engine on
// the loopback, then the same messages from a raw pipelined SMPP client to the same engine; or,
// with --rate, the latency of the component under an offered load below saturation.
//
// Both runs ask for receipts as the driver does, so the engine does the same work for each.
// With --tls the engine listens with TLS (a certificate made for the run) and the driver
// connects over TLS through a links file; the raw client speaks plain TCP only, so it is left out.
// Progress goes to stderr, figures to stdout. bench_e2e --help lists the options.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ComponentRun.h"
#include "Measure.h"
#include "RawClient.h"
#include "bench/common/BenchCommandLine.h"
#include "driver/Config.h"
#include "tavro/DefaultPassword.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/TestCertificates.h"

namespace tavro::bench {
namespace {

// What the driver writes in every submit_sm: a final receipt and intermediate notifications.
constexpr std::uint8_t kDriverRegisteredDelivery = 0x11;

// The goals, over several runs on a quiet machine.
constexpr double kGoalEveryRun = 100'000;
constexpr double kGoalMedian = 150'000;
constexpr double kGoalRatioMedian = 0.8;
constexpr double kGoalRatioEveryRun = 0.6;
constexpr double kGoalP99Millis = 2.0;
constexpr double kGoalSwitches = 0.5;  // context switches a message, at 10,000 msg/s offered

// The settings of all runs, filled once by Main and read-only afterwards.
struct Options {
  std::size_t count = 200'000;
  std::size_t inFlight = 50'000;
  std::size_t rawWindow = driver::Config{}.window;  // as many outstanding as the driver keeps
  // Empty when the option was not given; RunOnce then picks 0 ms with a rate and 100 ms without.
  std::optional<std::size_t> receiptDelay;
  bool withRaw = true;
  std::size_t runs = 1;
  double rate = 0;
  bool tls = false;
};

struct Usage {
  double cpu = 0;
  double engineCpu = 0;
  std::map<int, ThreadCpu> threads;
  Switches switches;
  Clock::time_point wall;
};

Usage Now() {
  return Usage{ProcessCpuSeconds(), ChildrenCpuSeconds(), ThreadCpuSeconds(), ProcessSwitches(), Clock::now()};
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// The lines of one side of a run; returns its p99 in milliseconds.
double PrintLine(const char* name, std::size_t count, std::size_t accepted, std::size_t failed, double seconds,
                 std::vector<double>& latencies, const Usage& before, const Usage& after, double& switches) {
  const Spread spread = Percentiles(latencies);
  const double perThousand = 1000.0 / static_cast<double>(count);
  std::printf("%-9s %10.0f msg/s  (%zu accepted, %zu not, in %.3f s)\n", name,
              seconds > 0 ? static_cast<double>(accepted) / seconds : 0.0, accepted, failed, seconds);
  std::printf("%-9s latency p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, max %.2f ms\n", "", spread.p50 / 1000,
              spread.p99 / 1000, spread.p999 / 1000, spread.max / 1000);
  std::printf("%-9s CPU %.4f s per 1,000 messages (engine: %.4f s)\n", "", (after.cpu - before.cpu) * perThousand,
              (after.engineCpu - before.engineCpu) * perThousand);
  // Which thread is the bottleneck: one near 100% of the wall time is.
  std::printf(
      "%-9s threads: %s\n", "",
      ThreadUsage(before.threads, after.threads, std::chrono::duration<double>(after.wall - before.wall).count())
          .c_str());
  // Each one is a thread that slept and was woken (or was put aside): what batching saves.
  const double voluntary = static_cast<double>(after.switches.voluntary - before.switches.voluntary);
  const double involuntary = static_cast<double>(after.switches.involuntary - before.switches.involuntary);
  std::printf("%-9s context switches %.3f a message (%.3f voluntary, %.3f involuntary); per thread: %s\n", "",
              (voluntary + involuntary) / static_cast<double>(count), voluntary / static_cast<double>(count),
              involuntary / static_cast<double>(count), ThreadSwitches(before.threads, after.threads, count).c_str());
  switches = (voluntary + involuntary) / static_cast<double>(count);
  return spread.p99 / 1000;
}

struct RunFigures {
  double component = 0;  // msg/s
  double raw = 0;        // msg/s, 0 without the raw run
  double p99Millis = 0;  // the component's
  double switches = 0;   // the component's context switches a message, every thread of the process
};

// One run against a fresh engine: the component, then the raw client. Empty on failure.
std::optional<RunFigures> RunOnce(const Options& o, std::size_t run) {
  std::vector<std::string> engineArgs{"--quiet"};
  const std::size_t delay = o.receiptDelay.value_or(o.rate > 0 ? 0 : 100);
  engineArgs.insert(engineArgs.end(), {"--receipt-delay", std::to_string(delay)});
  std::optional<test::TestCertificates> pki;
  if (o.tls) {
    pki.emplace();
    engineArgs.insert(engineArgs.end(), {"--tls-cert", pki->Server().cert, "--tls-key", pki->Server().key});
    const std::string links = pki->Folder() + "/links.toml";
    std::ofstream(links) << "[[link]]\ntls = true\ntls_ca_file = \"" << pki->CaFile() << "\"\n";
    ::setenv("TAVROCLIENT_LINKS_FILE", links.c_str(), 1);
  }
  test::EngineProcess engine(engineArgs);
  std::printf("run %zu: %zu messages to tavro-engine --receipt-delay %zu on 127.0.0.1:%u%s, at most %zu in flight", run,
              o.count, delay, static_cast<unsigned>(engine.Port()), o.tls ? " over TLS" : "", o.inFlight);
  if (o.rate > 0) std::printf(", offered at %.0f msg/s", o.rate);
  std::printf("\n");
  std::fprintf(stderr, "bench_e2e: run %zu of %zu: the component...\n", run, o.runs);

  RunFigures figures;
  const Usage beforeComponent = Now();
  ComponentRunResult component = RunComponent({engine.Port(), o.count, o.inFlight, o.rate, std::chrono::seconds(30)});
  const Usage afterComponent = Now();
  const std::size_t peakRss = PeakRssBytes();
  if (!component.error.empty()) {
    std::fprintf(stderr, "bench_e2e: the component's run failed: %s\n", component.error.c_str());
    return std::nullopt;
  }
  figures.p99Millis = PrintLine("component", o.count, component.accepted, component.rejected, component.seconds,
                                component.latencyMicros, beforeComponent, afterComponent, figures.switches);
  // The peak holds the benchmark's own latency samples too: 8 bytes a message, 8 MiB a million.
  std::printf(
      "%-9s %.3f s inside SendSMSEx (%.2f us a call), %zu delivery reports during the run, peak RSS %s (with %s of "
      "samples)\n",
      "", component.sendSeconds, component.sendSeconds * 1e6 / static_cast<double>(o.count), component.reports,
      Mebibytes(peakRss).c_str(), Mebibytes(component.latencyMicros.capacity() * sizeof(double)).c_str());
  if (o.rate > 0) {
    std::printf("%-9s offered %.0f msg/s, sent %.0f msg/s; the latest send was %.2f ms behind its time\n", "", o.rate,
                component.sendingSeconds > 0 ? static_cast<double>(o.count) / component.sendingSeconds : 0.0,
                component.maxLagMicros / 1000);
  }
  for (const auto& [text, n] : component.errors) std::printf("%-9s OnError %s (%zu times)\n", "", text.c_str(), n);
  figures.component = component.seconds > 0 ? static_cast<double>(component.accepted) / component.seconds : 0;
  if (!o.withRaw) return figures;

  std::fprintf(stderr, "bench_e2e: run %zu of %zu: the raw client...\n", run, o.runs);
  RawRunOptions rawOptions;
  rawOptions.port = engine.Port();
  rawOptions.user = "admin";
  rawOptions.password = kDefaultPassword;
  rawOptions.count = o.count;
  rawOptions.window = o.rawWindow;
  rawOptions.registeredDelivery = kDriverRegisteredDelivery;
  const Usage beforeRaw = Now();
  RawRunResult raw = RunRawClient(rawOptions);
  const Usage afterRaw = Now();
  if (!raw.error.empty()) {
    std::fprintf(stderr, "bench_e2e: the raw client's run failed: %s\n", raw.error.c_str());
    return std::nullopt;
  }
  std::printf("raw client, window %zu:\n", o.rawWindow);
  double rawSwitches = 0;
  PrintLine("raw", o.count, raw.accepted, raw.refused, raw.seconds, raw.latencyMicros, beforeRaw, afterRaw,
            rawSwitches);
  figures.raw = raw.seconds > 0 ? static_cast<double>(raw.accepted) / raw.seconds : 0;
  std::printf("ratio component/raw: %.2f\n", figures.raw > 0 ? figures.component / figures.raw : 0.0);
  return figures;
}

void PrintSummary(const Options& o, const std::vector<RunFigures>& runs) {
  std::vector<double> component, raw, ratio, p99, switches;
  for (const RunFigures& r : runs) {
    component.push_back(r.component);
    p99.push_back(r.p99Millis);
    switches.push_back(r.switches);
    if (o.withRaw) {
      raw.push_back(r.raw);
      ratio.push_back(r.raw > 0 ? r.component / r.raw : 0);
    }
  }
  const auto row = [](const char* name, const std::vector<double>& figures, const char* format) {
    const Range range = MinMedianMax(figures);
    std::printf("%-22s", name);
    for (const double v : {range.min, range.median, range.max}) std::printf(format, v);
    std::printf("\n");
  };
  std::printf("\n%zu runs%-15s %10s %10s %10s\n", runs.size(), ":", "min", "median", "max");
  row("component msg/s", component, " %10.0f");
  if (o.withRaw) {
    row("raw msg/s", raw, " %10.0f");
    row("ratio component/raw", ratio, " %10.2f");
  }
  row("component p99 ms", p99, " %10.2f");
  row("context switches/msg", switches, " %10.3f");

  if (o.rate > 0) {
    const Range range = MinMedianMax(p99);
    std::printf("goal p99 SendSMSEx to OnSMSAccepted under %.0f ms at %.0f msg/s offered: median %s, every run %s\n",
                kGoalP99Millis, o.rate, Verdict(range.median < kGoalP99Millis), Verdict(range.max < kGoalP99Millis));
    const Range perMessage = MinMedianMax(switches);
    std::printf("goal at most %.1f context switches a message at an offered load: median %s, every run %s\n",
                kGoalSwitches, Verdict(perMessage.median <= kGoalSwitches), Verdict(perMessage.max <= kGoalSwitches));
    return;
  }
  const Range rates = MinMedianMax(component);
  std::printf("goals: every run at least %.0f msg/s: %s; median at least %.0f msg/s: %s", kGoalEveryRun,
              Verdict(rates.min >= kGoalEveryRun), kGoalMedian, Verdict(rates.median >= kGoalMedian));
  if (o.withRaw) {
    const Range ratios = MinMedianMax(ratio);
    std::printf("; median ratio at least %.1f: %s; every ratio at least %.1f: %s", kGoalRatioMedian,
                Verdict(ratios.median >= kGoalRatioMedian), kGoalRatioEveryRun,
                Verdict(ratios.min >= kGoalRatioEveryRun));
  }
  std::printf("\n");
}

int Main(int argc, char** argv) {
  Options o;
  std::size_t receiptDelay = 0;
  bool noRaw = false;
  CLI::App app(
      "Messages a second through the component and the real driver to a tavro-engine on the loopback, against a "
      "raw pipelined SMPP client on the same engine; with --rate, the component's latency at an offered load.",
      "bench_e2e");
  // Must precede the add_option calls: options take over the defaults in force when they are
  // added.
  bench::PrepareCommandLine(app);
  // The range is enforced while parsing; the empty description keeps it out of the help text.
  app.add_option("--count", o.count, "messages a run (default 200000)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}).description(""));
  app.add_option("--in-flight", o.inFlight, "sends through the component not ended yet, at most (default 50000)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}).description(""));
  app.add_option("--raw-window", o.rawWindow, "submits the raw client keeps outstanding (default: the driver's)")
      ->type_name("W")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100'000}).description(""));
  // Kept so that the count below can tell an explicit --receipt-delay 0 from an omitted option, as
  // receiptDelay is 0 in both cases.
  CLI::Option* delayOption =
      app.add_option("--receipt-delay", receiptDelay,
                     "the engine's --receipt-delay (default 100, with --rate 0); one longer than a run keeps\n"
                     "receipts out of it")
          ->type_name("MS")
          ->check(CLI::Range(std::size_t{0}, std::size_t{3'600'000}).description(""));
  app.add_flag("--no-raw", noRaw, "measure the component only");
  app.add_flag("--tls", o.tls, "the engine and the driver speak TLS (a certificate made for the run; no raw run)");
  app.add_option("--runs", o.runs, "runs, each against a fresh engine, then their min/median/max (default 1)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100}).description(""));
  // The range starts at 1, so a rate of 0 can only mean that the option was not given.
  app.add_option("--rate", o.rate,
                 "offer N messages a second instead of as many as the component takes, and report\n"
                 "the latency SendSMSEx to OnSMSAccepted (no raw run)")
      ->type_name("N")
      ->check(CLI::Range(1.0, 10'000'000.0).description(""));
  app.footer("Exit codes: 0 when every run completed, 1 when one failed, 2 for bad arguments.");
  // Set for --help and --version (0) and for bad arguments (2), before any engine is started.
  if (const auto exit = bench::ParseCommandLine(app, argc, argv)) return *exit;
  if (delayOption->count() > 0) o.receiptDelay = receiptDelay;
  // --rate and --tls each switch the raw run off, whether or not --no-raw is given.
  o.withRaw = !noRaw && o.rate == 0 && !o.tls;

  std::vector<RunFigures> runs;
  for (std::size_t run = 1; run <= o.runs; ++run) {
    const std::optional<RunFigures> figures = RunOnce(o, run);
    if (!figures) return 1;
    runs.push_back(*figures);
    // Shows each run's figures as soon as it ends, even when stdout is a pipe or a file and so
    // fully buffered.
    std::fflush(stdout);
  }
  PrintSummary(o, runs);
  return 0;
}

}  // namespace
}  // namespace tavro::bench

int main(int argc, char** argv) {
  try {
    return tavro::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    // An exception ends the program with the same exit code as a failed run.
    std::fprintf(stderr, "bench_e2e: %s\n", e.what());
    return 1;
  }
}
