// Receipt correlation at a steady number of messages awaiting their receipts: per message, one
// submit response tracked and its two receipts (ENROUTE, then DELIVRD) matched, as the engine
// sends them. The ids are the engine's, lower-case hexadecimal, which also read as decimal.
//
//   bench_receipts
//   bench_receipts --benchmark_filter=/100000
//
// items_per_second counts messages.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

#include "driver/ReceiptTracker.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

std::string HexId(std::uint64_t value) {
  char buf[20];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, 16).ptr);
}

void BM_AddAndMatch(benchmark::State& state) {
  const auto awaiting = static_cast<std::uint64_t>(state.range(0));
  ReceiptTracker::Limits limits;
  limits.maxTracked = static_cast<std::size_t>(awaiting) * 2;
  ReceiptTracker tracker(limits);
  const auto now = ReceiptTracker::Clock::now();
  constexpr std::uint64_t kFirst = 0xa00000;
  std::uint64_t next = kFirst;
  std::uint64_t oldest = kFirst;
  auto submit = [&] {
    const std::string id = HexId(next++);
    const auto handle = tracker.Open("sms", 1, now);
    tracker.AddPart(handle, 0, id, now);
    benchmark::DoNotOptimize(tracker.Ready(handle));
  };
  for (std::uint64_t i = 0; i < awaiting; ++i) submit();

  std::uint64_t reported = 0;
  for (auto _ : state) {
    submit();
    const std::string id = HexId(oldest++);
    reported += tracker.OnReceipt({id}, smpp::state::Enroute, false, now).has_value();
    reported += tracker.OnReceipt({id}, smpp::state::Delivered, false, now).has_value();
  }
  if (reported != 2 * static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a receipt was not matched");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AddAndMatch)->Arg(1'000)->Arg(10'000)->Arg(100'000);

}  // namespace
}  // namespace tavro::driver

BENCHMARK_MAIN();
