// The driver's settings in one place: the link (TLS, bind, rate, log), window, timers, backoff
// and limits. One table of keys serves the links file and TAVROCLIENT_SETTINGS alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/store/BuiltStores.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::driver {

using Millis = std::chrono::milliseconds;

enum class BindMode { Transceiver, TransmitterReceiver };
// registered_delivery of every submit: final receipts and intermediate notifications, final
// receipts only, or none.
enum class ReceiptRequest { All, Final, None };
enum class LogLevel { Off, Warning, Info, Debug, Pdu };
// How an SQLite receipt store's commits reach the disk: "normal" survives the program being
// killed, "full" a power loss as well.
enum class StoreSync { Normal, Full };

struct Config {
  // TLS on the link. The trust store is the system's unless tls_ca_file names one; the
  // certificate must name tls_server_name, else the server as the host wrote it.
  bool tls = false;
  std::string tls_ca_file;
  bool tls_verify = true;
  std::string tls_server_name;
  std::string tls_client_cert;
  std::string tls_client_key;

  BindMode bind = BindMode::Transceiver;
  std::string system_type;    // of the binds
  std::string address_range;  // of the binds (receiver and transceiver)
  // Submits per second on the link, every part counted; 0: as many as the window allows.
  unsigned throughput = 0;
  ReceiptRequest registered_delivery = ReceiptRequest::All;

  // What the provider expects of the texts: what data_coding 0 means (both ways), whether
  // data_coding 3 (Latin-1) may be sent (else UCS2), and how a long text goes.
  smpp::DefaultAlphabet default_alphabet = smpp::DefaultAlphabet::Gsm;
  bool latin1 = true;
  smpp::LongMessages long_messages = smpp::LongMessages::Udh;

  // Every submit's addressing: TON and NPI of each address (nullopt: chosen per number, "+"
  // international, digits unknown, else alphanumeric), and the fields the provider may ask for.
  std::optional<std::uint8_t> source_ton, source_npi, dest_ton, dest_npi;
  std::string service_type;
  std::string validity_period;  // relative, in the SMPP time format; empty: the SMSC's default
  std::uint8_t priority = 0;
  std::uint8_t protocol_id = 0;

  // How the receipts write the message ids, in their text and in receipted_message_id.
  smpp::MessageIdBase receipt_id_text = smpp::MessageIdBase::Auto;
  smpp::MessageIdBase receipt_id_tlv = smpp::MessageIdBase::Auto;

  // 0x34, or 0x33 for old SMSCs: no TLVs are sent, receipts are read from their text alone.
  std::uint8_t interface_version = 0x34;

  // The protocol log: off unless set; stderr unless log_file names a file.
  LogLevel log = LogLevel::Off;
  std::string log_file;

  // Submits written and not yet answered, per session.
  std::size_t window = 64;
  // Every request (bind, submit, enquire_link, unbind) must be answered within this time.
  Millis response_timeout{10'000};
  // Resolving the server name, opening the TCP connection and the TLS handshake.
  Millis connect_timeout{10'000};
  // Nothing read for this long: probe the link with enquire_link.
  Millis enquire_link_idle{30'000};
  // How long "disconnect" waits for unbind_resp before it closes the socket.
  Millis unbind_timeout{1'000};

  // Reconnection: the first delay, doubled per failed attempt up to the maximum, each varied
  // by up to +/- backoff_jitter_percent so that many clients do not retry in step.
  Millis backoff_initial{500};
  Millis backoff_max{30'000};
  unsigned backoff_jitter_percent = 25;

  // Accepted messages that have not ended yet (queued or awaiting their answer).
  std::size_t queue_limit = 100'000;

  // ESME_RTHROTTLED / ESME_RMSGQFUL: pause the link, growing per refusal, and resubmit.
  Millis throttle_pause{200};
  Millis throttle_pause_max{5'000};
  // Refusals of one part beyond this end the message with "sendFailed".
  unsigned throttle_retry_limit = 10;

  // Correlation of delivery receipts with submitted messages.
  std::size_t receipt_max_tracked = 250'000;
  std::chrono::seconds receipt_max_age{24 * 3600};
  // Receipts whose message id is not known yet (their submit_sm_resp is still on its way).
  std::size_t receipt_max_held = 1'000;
  Millis receipt_hold{10'000};
  // Where messages awaiting receipts are kept beyond the session: "sqlite" (the default file
  // under $XDG_STATE_HOME), "sqlite:PATH", "redis://HOST:PORT/DB" or "memory" (see
  // driver/store/StoreLocation.h). Entries expire after receipt_max_age. A driver built
  // without SQLite has "memory" for its default.
  std::string receipt_store = store::kDefaultStore;
  // The Redis password (one line), or the user and the password (two lines).
  std::string redis_password_file;
  // A store that failed is tried again this often.
  Millis receipt_store_retry{30'000};
  // The SMSC's name for the receipt store, instead of the address it resolves to and the
  // system id of its bind response: for a provider whose one SMSC answers on several addresses.
  std::string link_id;
  // The name that owns this link's entries in the receipt store, instead of the host, the user,
  // the program and the component's instance number: one per process at a time (two copies of
  // a program on one host each need one of their own).
  std::string owner;
  StoreSync receipt_store_sync = StoreSync::Normal;

  // Incoming concatenated messages waiting for their missing parts.
  std::size_t reassembly_max_pending = 1'000;
  std::chrono::seconds reassembly_max_age{300};

  // Bytes waiting to be written to one link (answers to the SMSC's requests pile up when it
  // sends and does not read); beyond this the link is dropped.
  std::size_t write_queue_limit = 1024 * 1024;
};

// What a key holds: a whole number (min to max), true or false, a text of at most max
// characters, a file name (a text that a file may give relative to its own folder), or either a
// whole number (min to max) or one of the texts the setter takes ("auto", a time).
enum class ValueKind { Number, Flag, Text, Path, NumberOrText };
using ConfigValue = std::variant<std::uint64_t, bool, std::string>;

struct ConfigKey {
  const char* name;
  ValueKind kind;
  std::uint64_t min;
  std::uint64_t max;
  // Sets a value of the key's kind that is within its bounds; false when the setter refuses
  // it (a text that is none of the choices), and then expect says what it takes.
  bool (*set)(Config&, const ConfigValue&);
  const char* expect = nullptr;
  // When set refuses a value, what is wrong with it in the key's own words after its name;
  // empty (or no function): expect says what it takes.
  std::string (*why)(const ConfigValue&) = nullptr;
};

std::span<const ConfigKey> ConfigKeys();
// nullptr for an unknown name.
const ConfigKey* FindConfigKey(std::string_view name);
// Sets the key when the value is of its kind and fits; otherwise returns what is wrong, as
// "window must be a whole number from 1 to 100000", and leaves config as it was.
std::string SetConfigValue(Config& config, const ConfigKey& key, const ConfigValue& value);

// Applies "key=value,key=value" overrides (the names are ConfigKeys(); durations carry their
// unit as suffix: response_timeout_ms, receipt_max_age_s; flags are true or false). Unknown
// keys and bad values are skipped, each with one message in errors; the rest still apply.
void ApplyConfigOverrides(std::string_view text, Config& config, std::vector<std::string>& errors);

// The settings together cannot be used: interface_version 0x33 sends no TLVs, so long texts
// must go behind a UDH. Empty when they can; names the keys otherwise.
std::string ConflictOf(const Config& config);

// A duration as a relative time of the SMPP time format, "YYMMDDhhmmss000R" (one day:
// "000001000000000R").
std::string RelativeTimeOf(std::chrono::seconds duration);

// The settings that choose how a text goes on the wire.
smpp::TextChoice TextChoiceOf(const Config& config);

std::string_view ToText(BindMode mode);
std::string_view ToText(ReceiptRequest request);
std::string_view ToText(LogLevel level);
std::string_view ToText(StoreSync sync);
std::string_view ToText(smpp::DefaultAlphabet alphabet);
std::string_view ToText(smpp::LongMessages form);
std::string_view ToText(smpp::MessageIdBase base);
// registered_delivery as it goes on the wire.
std::uint8_t RegisteredDeliveryFlags(ReceiptRequest request);

}  // namespace tavro::driver
