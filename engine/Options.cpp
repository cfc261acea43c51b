#include "engine/Options.h"

#include <asio/ip/address.hpp>
#include <charconv>
#include <limits>

namespace tavro::engine {
namespace {

struct ArgError {
  std::string what;
};

template <typename T>
T ParseWhole(const std::string& name, const std::string& text, T min, T max) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    throw ArgError{name + " wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                   ", not '" + text + "'"};
  return value;
}

// "+" and up to 20 digits, or only digits: what a client writes as a phone number.
bool IsNumber(const std::string& text, bool allowEmptyDigits = false) {
  std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  const std::size_t digits = text.size() - i;
  if ((digits == 0 && !allowEmptyDigits) || digits > 20) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void ParseListen(const std::string& text, Options& options) {
  const std::string usage = "--listen wants ADDRESS:PORT with a numeric address, e.g. 127.0.0.1:9334, not '" + text + "'";
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw ArgError{usage};
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  std::error_code ec;
  asio::ip::make_address(address, ec);
  if (ec) throw ArgError{usage};
  options.listenAddress = address;
  options.listenPort = ParseWhole<std::uint16_t>("--listen port", text.substr(colon + 1), 0, 65535);
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string name = args[i];
      std::optional<std::string> inlineValue;
      if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
      auto value = [&]() -> std::string {
        if (inlineValue) return *inlineValue;
        if (i + 1 >= args.size()) throw ArgError{name + " needs a value"};
        return args[++i];
      };
      auto flag = [&] {
        if (inlineValue) throw ArgError{name + " takes no value"};
      };
      constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
      constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();

      if (name == "--help" || name == "-h") {
        parsed.outcome = ParsedOptions::Outcome::Help;
        return parsed;
      } else if (name == "--listen") {
        ParseListen(value(), o);
      } else if (name == "--accounts") {
        o.accountsFile = value();
        if (o.accountsFile->empty()) throw ArgError{"--accounts needs a file name"};
      } else if (name == "--receipt-delay") {
        o.receiptDelay = std::chrono::milliseconds(ParseWhole<std::uint32_t>(name, value(), 0, 3'600'000));
      } else if (name == "--unreachable") {
        auto prefix = value();
        if (!IsNumber(prefix)) throw ArgError{"--unreachable wants a number prefix such as +4915, not '" + prefix + "'"};
        o.unreachablePrefixes.push_back(std::move(prefix));
      } else if (name == "--echo") {
        o.echoNumber = value();
        if (!IsNumber(o.echoNumber)) throw ArgError{"--echo wants a phone number such as +19995550101, not '" + o.echoNumber + "'"};
      } else if (name == "--receipt-id") {
        const auto form = value();
        if (form == "hex") o.receiptId = ReceiptIdForm::Hex;
        else if (form == "decimal") o.receiptId = ReceiptIdForm::Decimal;
        else if (form == "padded") o.receiptId = ReceiptIdForm::Padded;
        else throw ArgError{"--receipt-id wants hex, decimal or padded, not '" + form + "'"};
      } else if (name == "--window") {
        o.window = ParseWhole<std::uint32_t>(name, value(), 1, 1'000'000);
      } else if (name == "--max-held") {
        o.maxHeld = ParseWhole<std::uint32_t>(name, value(), 1, 10'000'000);
      } else if (name == "--throttle") {
        o.faults.throttle = ParseWhole<std::uint32_t>(name, value(), 0, kU32);
      } else if (name == "--queue-full-every") {
        o.faults.queueFullEvery = ParseWhole<std::uint32_t>(name, value(), 1, kU32);
      } else if (name == "--fail-every") {
        o.faults.failEvery = ParseWhole<std::uint32_t>(name, value(), 1, kU32);
      } else if (name == "--stop-answering-after") {
        o.faults.stopAnsweringAfter = ParseWhole<std::uint64_t>(name, value(), 0, kU64);
      } else if (name == "--drop-after") {
        o.faults.dropAfter = ParseWhole<std::uint64_t>(name, value(), 0, kU64);
      } else if (name == "--refuse-binds") {
        flag();
        o.faults.refuseBinds = true;
      } else if (name == "--hostile") {
        const auto mode = value();
        const auto hostile = HostileModeFromName(mode);
        if (!hostile)
          throw ArgError{"--hostile wants bad-length, short-length, wrong-seq, unsolicited, truncated or garbage, not '" +
                         mode + "'"};
        o.faults.hostile = *hostile;
      } else if (name == "--quiet") {
        flag();
        o.quiet = true;
      } else if (name == "--verbose") {
        flag();
        o.verbose = true;
      } else {
        throw ArgError{"unknown option '" + args[i] + "'"};
      }
    }
    if (o.quiet && o.verbose) throw ArgError{"--quiet and --verbose cannot be used together"};
  } catch (const ArgError& e) {
    parsed.outcome = ParsedOptions::Outcome::Error;
    parsed.error = e.what;
  }
  return parsed;
}

std::string HelpText() {
  return R"(Usage: tavro-engine [OPTION]...
A small SMPP 3.4 message centre on the loopback, for development and tests.

  --listen ADDR:PORT        listen there (default 127.0.0.1:9334; port 0 picks a free
                            port; 0.0.0.0:PORT listens on every interface)
  --accounts FILE           accounts, one a line: SYSTEM-ID PASSWORD [PHONE];
                            '#' starts a comment (default: the account admin with the
                            built-in default password)
  --receipt-delay MS        delay of the final delivery receipt (default 100)
  --unreachable PREFIX      numbers starting with PREFIX get UNDELIV receipts (repeatable)
  --echo NUMBER             messages to NUMBER come back to their sender
                            (default +19995550101)
  --receipt-id FORM         ids in receipts: hex (as in submit_sm_resp, default),
                            decimal, or padded (hex with leading zeros to 10 characters)
  --window N                deliver_sm awaiting a response per session (default 4096)
  --max-held N              messages and receipts held per account while none of its
                            sessions can take them (default 10000)

Faults on demand:
  --throttle N              ESME_RTHROTTLED beyond N submits a second per session
  --queue-full-every N      every Nth submit of a session gets ESME_RMSGQFUL
  --fail-every N            every Nth submit of a session gets ESME_RSUBMITFAIL
  --stop-answering-after N  after N PDUs a session is read but never answered
  --drop-after N            a session's link is closed after its Nth PDU is answered
  --refuse-binds            every bind gets ESME_RBINDFAIL
  --hostile MODE            misbehave on purpose: bad-length, short-length, wrong-seq,
                            unsolicited, truncated or garbage (see docs/engine.md)

Output:
  --quiet                   print only the listening line and the summary
  --verbose                 also print a line for every submit and deliver_sm
  --help, -h                print this help

Exit codes: 0 after SIGINT or SIGTERM, 1 when it cannot listen, 2 for bad arguments or a
bad accounts file.
)";
}

}  // namespace tavro::engine
