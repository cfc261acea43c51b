// The engine's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/Faults.h"
#include "engine/web/WebOptions.h"

namespace tavro::engine {

// How receipts write a message id (the submit response always uses lower-case hexadecimal).
enum class ReceiptIdForm { Hex, Decimal, Padded };

// Which of an account's sessions gets its receipts and incoming messages: the one that submitted
// (the first receiving one for messages from others), or any of them in turn.
enum class ReceiptsTo { Submitter, Any };

struct Options {
  std::string listenAddress = "127.0.0.1";
  std::uint16_t listenPort = 9334;
  std::optional<std::string> accountsFile;
  // Both or neither: the listener speaks TLS with this certificate (chain) and key, PEM files.
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  // With them: every client must show a certificate this CA (PEM, one or more) has signed.
  std::optional<std::string> tlsClientCa;
  std::chrono::milliseconds receiptDelay{100};
  std::vector<std::string> unreachablePrefixes;
  std::string echoNumber = "+19995550101";
  ReceiptIdForm receiptId = ReceiptIdForm::Hex;
  ReceiptsTo receiptsTo = ReceiptsTo::Submitter;
  // Accept any source_addr, also another account's phone number (by default refused).
  bool anySource = false;
  // A connection that has not bound this long after it was accepted is closed (0: never).
  std::chrono::milliseconds bindTimeout{10'000};
  // A bound session from which nothing was read this long is closed (0: never).
  std::chrono::milliseconds idleTimeout{300'000};
  // A failed bind (unknown system id, wrong password) is answered this much later, doubling with
  // each failure on the connection or from its address; after maxBindFailures the link closes.
  std::chrono::milliseconds bindFailDelay{500};
  unsigned maxBindFailures = 3;
  // Outstanding deliver_sm per session before further ones wait for responses.
  std::size_t window = 4096;
  // A deliver_sm answered with a temporary error (ESME_RX_T_APPN, ESME_RTHROTTLED, ESME_RMSGQFUL)
  // goes again this much later, twice as late after each further one; after maxAttempts tries
  // in all it expires.
  std::chrono::milliseconds retryDelay{30'000};
  unsigned maxAttempts = 5;
  // Messages and receipts held per account while none of its sessions can take them.
  std::size_t maxHeld = 10000;
  // Octets a session may hold (deliveries waiting for its window, submits held back), and an
  // account with all its sessions, its hold and its receipts due. A submit that would need more
  // is refused with ESME_RMSGQFUL.
  std::size_t maxSessionBytes = 32u << 20;
  std::size_t maxAccountBytes = 128u << 20;
  FaultOptions faults;
  WebOptions web;
  bool quiet = false;
  bool verbose = false;
};

struct ParsedOptions {
  enum class Outcome { Run, Help, Version, Error } outcome = Outcome::Run;
  Options options;
  // Help and Version: what to print on stdout. Error: what was wrong, in words, for stderr.
  std::string text;
};

// The command line (CLI11). args are the arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace tavro::engine
