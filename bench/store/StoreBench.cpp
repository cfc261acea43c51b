// The receipt store's thread at work on an SQLite file, per message: its entry put (one
// transaction for a batch of messages, as the I/O thread hands them over) and, once enough
// younger messages await their receipts, its removal (likewise in a batch), each decoded from
// the bytes the I/O thread writes. The file is a fresh one in a temporary folder.
//
//   bench_store
//   bench_store --benchmark_filter=/512
//
// items_per_second counts messages; the argument is the batch size; wal_MiB is the largest the
// WAL file grew to (the store keeps it under 64 MiB, checkpointing on a thread of its own).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/store/SqliteReceiptStore.h"
#include "driver/store/StoreOpCodec.h"
#include "smpp/Receipt.h"

namespace tavro::driver::store {
namespace {

constexpr std::size_t kAwaiting = 20'000;  // messages between a put and its removal

std::string Hex(std::uint64_t value) {
  char buf[20];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, 16).ptr);
}

struct Message {
  std::string key, id, normalised;
};

Message MessageNumber(std::uint64_t n) {
  Message m;
  m.key = "k3v9q0x2m7ab/1/" + std::to_string(n);
  m.id = Hex(0xa00000 + n);
  smpp::NormaliseMessageId(m.id, m.normalised);
  return m;
}

void BM_SqlitePutAndRemove(benchmark::State& state) {
  char pattern[] = "/tmp/bench_store.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::filesystem::path dir(pattern);
  {
    const std::string path = (dir / "receipts.sqlite").string();
    SqliteReceiptStore store(path);
    if (!store.Open()) {
      state.SkipWithError(store.Error().c_str());
      return;
    }
    const std::string link = LinkKey("127.0.0.1", 2775, "bench");
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t next = 0, oldest = 0;
    std::string bytes;
    std::vector<StoreOp> ops;
    std::vector<PartText> parts(1);
    bool ok = true;
    off_t wal = 0;
    auto write = [&] {
      std::size_t used = 0;  // into the changes of the batch before, as the store's thread does
      ok = DecodeOps(bytes, ops, used) && store.Write(std::span<const StoreOp>(ops.data(), used)) && ok;
      bytes.clear();
      struct stat st {};
      if (stat((path + "-wal").c_str(), &st) == 0) wal = std::max(wal, st.st_size);
    };
    auto puts = [&] {
      for (std::uint64_t i = 0; i < batch; ++i) {
        const Message m = MessageNumber(next++);
        parts[0] = {m.id, m.normalised, PartState::None};
        EncodePut(bytes, m.key, link, "sms" + std::to_string(next), "k3v9q0x2m7ab/1", parts, false, 4'000'000'000);
      }
      write();
    };
    auto removes = [&] {
      for (std::uint64_t i = 0; i < batch && oldest + kAwaiting < next; ++i) {
        const Message m = MessageNumber(oldest++);
        parts[0] = {{}, m.normalised, PartState::Delivered};
        EncodeRemove(bytes, m.key, link, parts);
      }
      write();
    };
    while (next < kAwaiting) puts();
    for (auto _ : state) {
      puts();
      removes();
    }
    if (!ok) state.SkipWithError(store.Error().c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["wal_MiB"] = static_cast<double>(wal) / (1 << 20);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SqlitePutAndRemove)->Arg(16)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavro::driver::store

BENCHMARK_MAIN();
