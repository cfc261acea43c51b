#include "engine/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <asio/ip/address.hpp>
#include <charconv>
#include <limits>

#include "commandline/UnexpectedArguments.h"
#include "tavro/Version.h"

namespace tavro::engine {
namespace {

constexpr const char* kProgram = "tavro-engine";
// Must be something ParseListen accepts: the --web callback dereferences the result, and the check
// lets an empty value through without looking at this text.
constexpr const char* kDefaultWeb = "127.0.0.1:9335";

// The number in text if all of it is one within min and max, both included; otherwise nothing.
template <typename T>
std::optional<T> WholeNumber(const std::string& text, T min, T max) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and takes no "+", and it stops at the first character that does not
  // fit, so "10x" is caught by ptr != end. A number too large for T sets ec instead of wrapping.
  // For unsigned types "-1" fails too.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

// Checked before CLI11 converts the text, so a bad value is refused in our words.
template <typename T>
CLI::Validator Whole(T min, T max) {
  // CLI11 reads an empty string as a pass and anything else as the error. The limits are captured
  // by value because the validator outlives this call. The empty description keeps the check out
  // of the help.
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        if (WholeNumber<T>(text, min, max)) return {};
        return "wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text +
               "'";
      },
      "");
}

// "+" and up to 20 digits, or only digits: what a client writes as a phone number.
bool IsNumber(const std::string& text) {
  // i skips the sign, so "+" alone has no digits and is refused, and the limit of 20 counts digits
  // only.
  std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  const std::size_t digits = text.size() - i;
  if (digits == 0 || digits > 20) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

CLI::Validator Number(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        return IsNumber(text) ? std::string() : "wants " + what + ", not '" + text + "'";
      },
      "");
}

// The two halves of ADDRESS:PORT, the address without its brackets.
struct Listen {
  std::string address;
  std::uint16_t port = 0;
};

std::optional<Listen> ParseListen(const std::string& text) {
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:9334"
  // gives "[::1]" and "9334". A text without a colon, or with nothing before it, is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string address = text.substr(0, colon);
  // make_address does not take the brackets, so they go first: "[::1]" becomes "::1". An empty
  // pair stays as it is and fails below.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  std::error_code ec;
  asio::ip::make_address(address, ec);
  // 65536 does not fit the 16-bit type, so from_chars already reports it. An empty port is refused
  // as well.
  const auto port = WholeNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535);
  // make_address only parses and never looks a name up, so "localhost:9334" is refused here.
  if (ec || !port) return std::nullopt;
  return Listen{address, *port};
}

CLI::Validator ListenAddress() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseListen(text) ? std::string()
                                 : "wants ADDRESS:PORT with a numeric address and a port from 0 to 65535, "
                                   "e.g. 127.0.0.1:9334, not '" +
                                       text + "'";
      },
      "");
}

// Names must match exactly, case included. No value means an unknown name, which OneOf turns into
// the error.
std::optional<ReceiptIdForm> ReceiptIdFromName(const std::string& name) {
  if (name == "hex") return ReceiptIdForm::Hex;
  if (name == "decimal") return ReceiptIdForm::Decimal;
  if (name == "padded") return ReceiptIdForm::Padded;
  return std::nullopt;
}

std::optional<ReceiptsTo> ReceiptsToFromName(const std::string& name) {
  if (name == "submitter") return ReceiptsTo::Submitter;
  if (name == "any") return ReceiptsTo::Any;
  return std::nullopt;
}

// One of a few names; choices is what the message lists ("hex, decimal or padded").
template <typename Lookup>
CLI::Validator OneOf(Lookup lookup, const std::string& choices) {
  return CLI::Validator(
      [lookup, choices](std::string& text) -> std::string {
        return lookup(text) ? std::string() : "wants " + choices + ", not '" + text + "'";
      },
      "");
}

// Every option of the program, bound to o. The help text is CLI11's, from these descriptions.
void Describe(CLI::App& app, Options& o) {
  constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  app.description("A small SMPP 3.4 message centre on the loopback, for development and tests.");
  app.get_formatter()->column_width(28);
  app.get_formatter()->label("OPTIONS", "OPTION...");
  // As before CLI11: an option given twice takes its last value, so a script can override one.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_option_function<std::string>(
         "--listen",
         [&o](const std::string& text) {
           const auto listen = ParseListen(text);
           o.listenAddress = listen->address;
           o.listenPort = listen->port;
         },
         "listen there (default 127.0.0.1:9334; port 0 picks a free\n"
         "port; 0.0.0.0:PORT listens on every interface)")
      ->type_name("ADDR:PORT")
      ->check(ListenAddress());
  app.add_option("--accounts", o.accountsFile,
                 "accounts, one a line: SYSTEM-ID PASSWORD [PHONE];\n"
                 "'#' starts a comment (default: the account admin with the\n"
                 "built-in default password)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& f) { return f.empty() ? std::string("needs a file name") : std::string(); }, ""));
  app.add_option("--tls-cert", o.tlsCert,
                 "speak TLS (1.2 or later) with this certificate, a PEM file\n"
                 "(the server's first, then any intermediates)")
      ->type_name("FILE")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));
  app.add_option("--tls-key", o.tlsKey, "the certificate's private key (PEM, not encrypted)")
      ->type_name("FILE")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));
  app.add_option("--tls-client-ca", o.tlsClientCa,
                 "require a client certificate signed by this CA (PEM); a\n"
                 "client without one is refused in the TLS handshake")
      ->type_name("FILE")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));
  app.add_option_function<std::uint32_t>(
         "--receipt-delay", [&o](std::uint32_t ms) { o.receiptDelay = std::chrono::milliseconds(ms); },
         "delay of the final delivery receipt (default 100)")
      ->type_name("MS")
      ->check(Whole<std::uint32_t>(0, 3'600'000));
  app.add_option("--unreachable", o.unreachablePrefixes,
                 "numbers starting with PREFIX get UNDELIV receipts (repeatable)")
      ->type_name("PREFIX")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(Number("a number prefix such as +4915"));
  app.add_option("--echo", o.echoNumber,
                 "messages to NUMBER come back to their sender\n"
                 "(default +19995550101)")
      ->type_name("NUMBER")
      ->check(Number("a phone number such as +19995550101"));
  app.add_option_function<std::string>(
         "--receipt-id", [&o](const std::string& name) { o.receiptId = *ReceiptIdFromName(name); },
         "ids in receipts: hex (as in submit_sm_resp, default),\n"
         "decimal, or padded (hex with leading zeros to 10 characters)")
      ->type_name("FORM")
      ->check(OneOf(ReceiptIdFromName, "hex, decimal or padded"));
  app.add_option_function<std::uint32_t>(
         "--bind-timeout", [&o](std::uint32_t ms) { o.bindTimeout = std::chrono::milliseconds(ms); },
         "close a connection that has not bound within MS (default\n"
         "10000; 0: never)")
      ->type_name("MS")
      ->check(Whole<std::uint32_t>(0, 3'600'000));
  app.add_option_function<std::uint32_t>(
         "--idle-timeout", [&o](std::uint32_t ms) { o.idleTimeout = std::chrono::milliseconds(ms); },
         "close a bound session that has sent nothing for MS\n"
         "(default 300000; 0: never)")
      ->type_name("MS")
      ->check(Whole<std::uint32_t>(0, 86'400'000));
  app.add_option_function<std::uint32_t>(
         "--bind-fail-delay", [&o](std::uint32_t ms) { o.bindFailDelay = std::chrono::milliseconds(ms); },
         "answer a failed bind (and a wrong web inbox token) MS later,\n"
         "twice as late with each failure before it on the link or\n"
         "from its address, at most 16 times (default 500; 0: at once)")
      ->type_name("MS")
      ->check(Whole<std::uint32_t>(0, 60'000));
  app.add_option("--max-bind-failures", o.maxBindFailures, "close the link after its Nth failed bind (default 3)")
      ->type_name("N")
      ->check(Whole<unsigned>(1, 1000));
  app.add_option_function<std::string>(
         "--receipts-to", [&o](const std::string& name) { o.receiptsTo = *ReceiptsToFromName(name); },
         "submitter (default): receipts go to the session that submitted;\n"
         "any: receipts and incoming messages go to the account's\n"
         "receiving sessions in turn")
      ->type_name("WHO")
      ->check(OneOf(ReceiptsToFromName, "submitter or any"));
  app.add_flag("--any-source", o.anySource,
               "accept any source_addr; by default a submit from another\n"
               "account's phone number is refused with ESME_RINVSRCADR");
  app.add_option("--window", o.window, "deliver_sm awaiting a response per session (default 4096)")
      ->type_name("N")
      ->check(Whole<std::size_t>(1, 1'000'000));
  app.add_option_function<std::uint32_t>(
         "--retry-delay", [&o](std::uint32_t ms) { o.retryDelay = std::chrono::milliseconds(ms); },
         "a deliver_sm answered with ESME_RX_T_APPN, ESME_RTHROTTLED or\n"
         "ESME_RMSGQFUL goes again MS later, twice as late each time\n"
         "(default 30000)")
      ->type_name("MS")
      ->check(Whole<std::uint32_t>(1, 3'600'000));
  app.add_option("--max-attempts", o.maxAttempts,
                 "tries of such a deliver_sm before it expires, with an\n"
                 "EXPIRED receipt to its sender where it has one (default 5)")
      ->type_name("N")
      ->check(Whole<unsigned>(1, 100));
  app.add_option("--max-held", o.maxHeld,
                 "messages and receipts held per account while none of its\n"
                 "sessions can take them (default 10000)")
      ->type_name("N")
      ->check(Whole<std::size_t>(1, 10'000'000));

  app.add_option_function<std::uint32_t>(
         "--max-session-memory", [&o](std::uint32_t mib) { o.maxSessionBytes = std::size_t{mib} << 20; },
         "MiB a session may hold: deliveries waiting for its window and\n"
         "submits held back (default 32); beyond, ESME_RMSGQFUL")
      ->type_name("MIB")
      ->check(Whole<std::uint32_t>(1, 65536));
  app.add_option_function<std::uint32_t>(
         "--max-account-memory", [&o](std::uint32_t mib) { o.maxAccountBytes = std::size_t{mib} << 20; },
         "MiB an account may hold with all its sessions, held messages\n"
         "and receipts due (default 128); beyond, ESME_RMSGQFUL")
      ->type_name("MIB")
      ->check(Whole<std::uint32_t>(1, 65536));

  const std::string faults = "Faults on demand";
  auto& f = o.faults;
  app.add_option("--throttle", f.throttle, "ESME_RTHROTTLED beyond N submits a second per session")
      ->type_name("N")
      ->group(faults)
      ->check(Whole<std::uint32_t>(0, kU32));
  app.add_option("--queue-full-every", f.queueFullEvery, "every Nth submit of a session gets ESME_RMSGQFUL")
      ->type_name("N")
      ->group(faults)
      ->check(Whole<std::uint32_t>(1, kU32));
  app.add_option("--fail-every", f.failEvery, "every Nth submit of a session gets ESME_RSUBMITFAIL")
      ->type_name("N")
      ->group(faults)
      ->check(Whole<std::uint32_t>(1, kU32));
  app.add_option("--stop-answering-after", f.stopAnsweringAfter, "after N PDUs a session is read but never answered")
      ->type_name("N")
      ->group(faults)
      ->check(Whole<std::uint64_t>(0, kU64));
  app.add_option("--drop-after", f.dropAfter, "a session's link is closed after its Nth PDU is answered")
      ->type_name("N")
      ->group(faults)
      ->check(Whole<std::uint64_t>(0, kU64));
  app.add_flag("--refuse-binds", f.refuseBinds, "every bind gets ESME_RBINDFAIL")->group(faults);
  app.add_option_function<std::string>(
         "--hostile", [&f](const std::string& name) { f.hostile = *HostileModeFromName(name); },
         "misbehave on purpose: bad-length, short-length, wrong-seq,\n"
         "unsolicited, truncated or garbage (see docs/engine.md)")
      ->type_name("MODE")
      ->group(faults)
      ->check(OneOf(HostileModeFromName, "bad-length, short-length, wrong-seq, unsolicited, truncated or garbage"));

  const std::string web = "Web inbox";
  app.add_option_function<std::string>(
         "--web",
         [&o](const std::string& text) {
           // Given without a value, it has none.
           const auto listen = ParseListen(text.empty() ? kDefaultWeb : text);
           o.web.enabled = true;
           o.web.address = listen->address;
           o.web.port = listen->port;
         },
         "serve the web inbox there (127.0.0.1:9335 when given without\n"
         "a value; off unless given)")
      ->type_name("[ADDR:PORT]")
      ->expected(0, 1)
      ->group(web)
      ->check(
          CLI::Validator([](std::string& text) { return text.empty() ? std::string() : ListenAddress()(text); }, ""));
  app.add_flag("--web-allow-remote", o.web.allowRemote,
               "let --web listen on an address other than the loopback;\n"
               "needs --web-token")
      ->group(web);
  app.add_option("--web-token", o.web.tokenFile,
                 "every request to the inbox must carry the token on the first\n"
                 "line of FILE")
      ->type_name("FILE")
      ->group(web);
  app.add_option("--web-max-messages", o.web.maxMessages,
                 "messages the inbox keeps; beyond them the oldest go\n"
                 "(default 10000)")
      ->type_name("N")
      ->group(web)
      ->check(Whole<std::size_t>(1, 1'000'000));

  const std::string output = "Output";
  app.add_flag("--quiet", o.quiet, "print only the listening line and the summary")->group(output);
  app.add_flag("--verbose", o.verbose, "also print a line for every submit and deliver_sm")->group(output);
  // Set last, so that they come last in the help.
  app.set_help_flag("--help,-h", "print this help and exit")->group(output);
  app.set_version_flag("--version", std::string(kProgram) + " " + kVersion, "print the version and exit")
      ->group(output);

  app.footer(
      "Exit codes: 0 after SIGINT or SIGTERM, 1 when it cannot listen, 2 for bad arguments, a\n"
      "bad accounts file, TLS certificate or key, or web token file.");
}

// The inbox shows every message and lets its user send as any phone: it listens elsewhere than
// on the loopback only when asked twice, and then only behind a token.
void CheckWeb(const CLI::App& app, const WebOptions& w) {
  // An inbox option without --web is an error rather than ignored, so nobody believes an inbox is
  // running. app.count tells whether it was given, which the field cannot when the value equals
  // the default.
  if (!w.enabled) {
    for (const char* name : {"--web-allow-remote", "--web-token", "--web-max-messages"})
      if (app.count(name)) throw CLI::ValidationError(std::string(name) + " belongs to --web, which is not given");
    return;
  }
  // The address has passed ParseListen by now, since only the --web callback sets enabled. ec
  // selects the overload that does not throw.
  std::error_code ec;
  const bool loopback = asio::ip::make_address(w.address, ec).is_loopback();
  if (!loopback && !w.allowRemote)
    throw CLI::ValidationError("--web " + w.address +
                               " is not a loopback address: the inbox shows every message and sends as any phone, "
                               "so it listens there only with --web-allow-remote and --web-token FILE");
  // Holds for a loopback address too. The reverse is allowed: a token without --web-allow-remote
  // protects a local inbox.
  if (w.allowRemote && !w.tokenFile)
    throw CLI::ValidationError(
        "--web-allow-remote needs --web-token FILE, so that only those who have the token can use the inbox");
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  CLI::App app;
  app.name(kProgram);
  Describe(app, parsed.options);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
    const Options& o = parsed.options;
    if (o.quiet && o.verbose) throw CLI::ValidationError("--quiet and --verbose cannot be used together");
    // Checked here rather than with CLI11's needs(), which would clutter the help.
    if (o.tlsCert && !o.tlsKey) throw CLI::ValidationError("--tls-cert needs --tls-key, the certificate's key");
    if (o.tlsKey && !o.tlsCert) throw CLI::ValidationError("--tls-key needs --tls-cert, the key's certificate");
    if (o.tlsClientCa && !o.tlsCert)
      throw CLI::ValidationError("--tls-client-ca needs --tls-cert and --tls-key: client certificates come with TLS");
    CheckWeb(app, o.web);
  } catch (const CLI::CallForHelp&) {
    parsed.outcome = ParsedOptions::Outcome::Help;
    parsed.text = app.help();
  } catch (const CLI::CallForVersion& e) {
    parsed.outcome = ParsedOptions::Outcome::Version;
    parsed.text = std::string(e.what()) + "\n";
  } catch (const CLI::ExtrasError&) {
    parsed.outcome = ParsedOptions::Outcome::Error;
    parsed.text = commandline::UnexpectedArguments(args, app.remaining());
  } catch (const CLI::ParseError& e) {
    parsed.outcome = ParsedOptions::Outcome::Error;
    parsed.text = e.what();
  }
  return parsed;
}

}  // namespace tavro::engine
