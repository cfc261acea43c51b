// A process of its own for the receipt store's tests: one driver instance that sends messages
// and prints what it hears of them, so that a test can run several at once or kill one.
//
//   store_peer PORT STORE PREFIX COUNT [--long-every N] [--expect ID,...] [--hold] [--timeout MS]
//              [--owner NAME] [--stay MS] [--max-age S] [--final-only] [--password-file FILE]
//              [--receipt-hold MS]
//
// Sends COUNT messages with SMS IDs PREFIX-0 ... (every Nth of three parts), then waits until
// each of them and each --expect ID has its final report (and, with --stay, until MS have
// passed since it was online), and prints one line per report heard ("report ID CODES", CODES
// the report codes in order), one per error ("error TEXT") and per notice of reports that
// expired unread ("expired TEXT"), then "done" or "timeout". With --hold it prints "sent" once
// every message was accepted and waits to be killed. --owner names the owner of its entries in
// the store (the links file's owner), --max-age is receipt_max_age_s, --final-only asks for
// final receipts alone (no intermediate notification), --receipt-hold is receipt_hold_ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/store/DriverRun.h"

int main(int argc, char** argv) {
  using namespace tavro;
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: store_peer PORT STORE PREFIX COUNT [--long-every N] [--expect ID,...] [--hold] "
                 "[--timeout MS] [--owner NAME] [--stay MS] [--max-age S] [--final-only] [--password-file FILE] "
                 "[--receipt-hold MS]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string store = argv[2], prefix = argv[3];
  const int count = std::atoi(argv[4]);
  int longEvery = 0;
  bool hold = false;
  bool finalOnly = false;
  long timeoutMs = 30000;
  long stayMs = 0;
  long maxAge = 0;
  long receiptHoldMs = 0;
  std::string passwordFile, owner;
  std::vector<std::string> ids;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long-every") == 0 && i + 1 < argc) {
      longEvery = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--password-file") == 0 && i + 1 < argc) {
      passwordFile = argv[++i];
    } else if (std::strcmp(argv[i], "--owner") == 0 && i + 1 < argc) {
      owner = argv[++i];
    } else if (std::strcmp(argv[i], "--max-age") == 0 && i + 1 < argc) {
      maxAge = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--receipt-hold") == 0 && i + 1 < argc) {
      receiptHoldMs = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--stay") == 0 && i + 1 < argc) {
      stayMs = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--final-only") == 0) {
      finalOnly = true;
    } else if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeoutMs = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--expect") == 0 && i + 1 < argc) {
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) ids.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }

  driver::IoThread io;
  io.Start();
  driver::Config config = test::StoreConfig(store);
  config.redis_password_file = passwordFile;
  config.owner = owner;
  if (maxAge > 0) config.receipt_max_age = std::chrono::seconds(maxAge);
  if (receiptHoldMs > 0) config.receipt_hold = std::chrono::milliseconds(receiptHoldMs);
  if (finalOnly) config.registered_delivery = driver::ReceiptRequest::Final;
  test::Instance instance(io, config, port);
  instance.Connect();
  if (!instance.WaitOnline()) {
    std::printf("offline\n");
    return 3;
  }
  const auto online = std::chrono::steady_clock::now();
  std::vector<std::string> sent;
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + "-" + std::to_string(i);
    instance.Send(id, longEvery > 0 && i % longEvery == longEvery - 1 ? 3 : 1);
    sent.push_back(id);
  }
  if (hold) {
    instance.Log().WaitFor("sendSuccess", "", sent.size(), std::chrono::milliseconds(timeoutMs));
    std::printf("sent\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ids.insert(ids.end(), sent.begin(), sent.end());
  const bool all = instance.WaitForFinal(ids, std::chrono::milliseconds(timeoutMs));
  std::this_thread::sleep_until(online + std::chrono::milliseconds(stayMs));
  // A moment for anything that should not come (a second report) to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& [id, codes] : instance.Reports()) std::printf("report %s %s\n", id.c_str(), codes.c_str());
  for (const auto& n : instance.Log().All()) {
    if (n.command == "unknownError") std::printf("error %s\n", n.payload.c_str());
    if (n.command == "reportsExpired") std::printf("expired %s\n", n.payload.c_str());
  }
  std::printf("%s\n", all ? "done" : "timeout");
  std::fflush(stdout);
  return 0;
}
