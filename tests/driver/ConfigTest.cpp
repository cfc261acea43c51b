/*
 * Exercises the driver's settings string, a comma-separated list of key=value entries laid over a
 * Config, and the reconnect delay computed from the resulting settings. ApplyConfigOverrides
 * changes the Config it is given and appends a message for each entry it refuses, so the tests
 * look at both the fields and the error list. ConflictOf then judges settings in combination,
 * which no single entry can show. The backoff tests pass the random draw in as a number, so their
 * delays are exact. No link or engine is involved.
 */
#include <gtest/gtest.h>

#include "driver/Backoff.h"
#include "driver/Config.h"

namespace tavro::driver {
namespace {

TEST(ConfigOverrides, GoodEntriesApplyAndBadOnesAreReportedAndSkipped) {
  struct Case {
    const char* text;
    std::size_t errors;
    Millis responseTimeout;
    std::size_t window;
  };
  // The timeout's default is read from a fresh Config, so the table survives a change to it; the
  // default window is written out as 64 and has to be kept in step by hand.
  const Millis def = Config{}.response_timeout;
  const Case cases[] = {
      {"", 0, def, 64},
      {"response_timeout_ms=500", 0, Millis(500), 64},
      {" response_timeout_ms = 500 , window=8 ", 0, Millis(500), 8},
      {"window=8,,", 0, def, 8},
      {"window=0", 1, def, 64},                                         // below the minimum
      {"window=-3", 1, def, 64},                                        // not a whole number
      {"window=8x", 1, def, 64},                                        // trailing garbage
      {"window=", 1, def, 64},                                          // no value
      {"window", 1, def, 64},                                           // no '='
      {"windows=8", 1, def, 64},                                        // unknown key
      {"response_timeout_ms=99999999999999999999", 1, def, 64},         // overflows
      {"window=8,bogus=1,response_timeout_ms=500", 1, Millis(500), 8},  // the rest still applies
  };
  for (const Case& c : cases) {
    // A fresh Config for each case: a refused entry must leave the default in place, which a value
    // from an earlier case would hide.
    Config config;
    std::vector<std::string> errors;
    ApplyConfigOverrides(c.text, config, errors);
    EXPECT_EQ(errors.size(), c.errors) << c.text;
    EXPECT_EQ(config.response_timeout, c.responseTimeout) << c.text;
    EXPECT_EQ(config.window, c.window) << c.text;
  }
}

TEST(ConfigOverrides, EveryKeyTakesItsBoundsAndRefusesWhatIsBeyondThem) {
  // The table of keys drives the test, so a new key is covered without an edit here. A new
  // ValueKind needs its own case below: without one both lists stay empty and its keys pass with
  // nothing tried.
  for (const ConfigKey& key : ConfigKeys()) {
    const std::string name = key.name;
    std::vector<std::string> good;
    std::vector<std::string> bad;
    switch (key.kind) {
      case ValueKind::Number:
        good = {std::to_string(key.min), std::to_string(key.max)};
        bad = {std::to_string(key.max + 1), "1.5", "x"};
        // With a minimum of 0 there is no smaller unsigned number to try, so the lower side is
        // tested just for keys whose range starts above it.
        if (key.min > 0) bad.push_back(std::to_string(key.min - 1));
        break;
      case ValueKind::Flag:
        good = {"true", "false"};
        bad = {"yes", "1"};
        break;
      case ValueKind::NumberOrText:
        good = {std::to_string(key.min), std::to_string(key.max)};
        // Text is not free for this kind: an arbitrary word such as "x" must be refused.
        bad = {std::to_string(key.max + 1), "x"};
        if (key.min > 0) bad.push_back(std::to_string(key.min - 1));
        break;
      case ValueKind::Text:
      case ValueKind::Path:
        // For texts and paths key.max is a length: with a max of 5, "aaaaa" is taken and "aaaaaa"
        // refused. A key with an expect takes particular forms, so neither the empty text nor a
        // run of letters can serve as a good value for it; the overlong one is refused either way.
        if (key.expect == nullptr) good = {"", std::string(key.max, 'a')};
        bad = {std::string(key.max + 1, 'a')};
        break;
    }
    for (const std::string& v : good) {
      Config config;
      std::vector<std::string> errors;
      ApplyConfigOverrides(name + "=" + v, config, errors);
      EXPECT_TRUE(errors.empty()) << name << "=" << v;
    }
    for (const std::string& v : bad) {
      Config config;
      std::vector<std::string> errors;
      ApplyConfigOverrides(name + "=" + v, config, errors);
      // ASSERT rather than EXPECT, because the next line reads errors[0].
      ASSERT_EQ(errors.size(), 1u) << name << "=" << v;
      EXPECT_NE(errors[0].find(name), std::string::npos) << errors[0];
    }
  }
}

TEST(ConfigOverrides, ChoicesAndTextsReachTheirSettings) {
  Config config;
  std::vector<std::string> errors;
  ApplyConfigOverrides(
      "bind=transmitter+receiver,registered_delivery=final,log=pdu,tls=true,tls_verify=false,"
      "system_type=VMA,address_range=^49,throughput=25,tls_server_name=smsc.example.net",
      config, errors);
  // The streamed part is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(config.bind, BindMode::TransmitterReceiver);
  EXPECT_EQ(config.registered_delivery, ReceiptRequest::Final);
  EXPECT_EQ(config.log, LogLevel::Pdu);
  EXPECT_TRUE(config.tls);
  EXPECT_FALSE(config.tls_verify);
  EXPECT_EQ(config.system_type, "VMA");
  EXPECT_EQ(config.address_range, "^49");
  EXPECT_EQ(config.throughput, 25u);
  EXPECT_EQ(config.tls_server_name, "smsc.example.net");

  // A refused choice leaves the earlier value and names what the key takes.
  ApplyConfigOverrides("bind=transciever,log=off,registered_delivery=ALL", config, errors);
  // The list is not cleared between calls. The count is 3 because the first call added nothing,
  // and the messages stand in the order of the entries. Case matters in a choice: "ALL" is
  // refused.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("\"transceiver\" or \"transmitter+receiver\""), std::string::npos) << errors[0];
  EXPECT_EQ(config.bind, BindMode::TransmitterReceiver);
  EXPECT_EQ(config.log, LogLevel::Pdu);
  EXPECT_EQ(config.registered_delivery, ReceiptRequest::Final);
  // 0x01 asks for the final receipt; 0x11 adds the SMPP bit 0x10, which asks for intermediate
  // notifications as well.
  EXPECT_EQ(RegisteredDeliveryFlags(ReceiptRequest::All), 0x11);
  EXPECT_EQ(RegisteredDeliveryFlags(ReceiptRequest::Final), 0x01);
  EXPECT_EQ(RegisteredDeliveryFlags(ReceiptRequest::None), 0x00);
}

TEST(ConfigOverrides, TheProvidersSettingsReachTheirFields) {
  Config config;
  std::vector<std::string> errors;
  ApplyConfigOverrides(
      "default_alphabet=gsm-packed,latin1=false,long_messages=sar,source_ton=5,source_npi=0,dest_ton=auto,"
      "dest_npi=1,service_type=CMT,validity_period=90061,priority=1,protocol_id=127,"
      "message_id_base.receipt_id_text=decimal,message_id_base.receipt_id_tlv=hex,interface_version=0x34",
      config, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(config.default_alphabet, smpp::DefaultAlphabet::GsmPacked);
  EXPECT_FALSE(config.latin1);
  EXPECT_EQ(config.long_messages, smpp::LongMessages::Sar);
  EXPECT_EQ(config.source_ton, std::optional<std::uint8_t>(5));
  // An explicit 0 is a value of its own, distinct from "auto", which leaves the field without a
  // value as dest_ton shows below.
  EXPECT_EQ(config.source_npi, std::optional<std::uint8_t>(0));
  EXPECT_EQ(config.dest_ton, std::nullopt);
  EXPECT_EQ(config.dest_npi, std::optional<std::uint8_t>(1));
  EXPECT_EQ(config.service_type, "CMT");
  // 90061 = 86400 + 3600 + 60 + 1. The fields are two digits each for years, months, days, hours,
  // minutes and seconds, then tenths and a two-digit offset, both zero here, and R for relative.
  EXPECT_EQ(config.validity_period, "000001010101000R") << "1 day, 1 hour, 1 minute and 1 second";
  EXPECT_EQ(config.priority, 1);
  EXPECT_EQ(config.protocol_id, 127);
  EXPECT_EQ(config.receipt_id_text, smpp::MessageIdBase::Decimal);
  EXPECT_EQ(config.receipt_id_tlv, smpp::MessageIdBase::Hex);
  EXPECT_EQ(config.interface_version, 0x34);

  ApplyConfigOverrides("validity_period=000100000000000R,interface_version=0x33,long_messages=udh16", config, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // A value already in the SMPP format is kept as written instead of being read as a number of
  // seconds.
  EXPECT_EQ(config.validity_period, "000100000000000R");
  EXPECT_EQ(config.interface_version, 0x33);
  EXPECT_EQ(ConflictOf(config), "");
  // Set directly on the field, since the check concerns the combination: payload messages do not
  // go with 0x33, while udh16 just above did.
  config.long_messages = smpp::LongMessages::Payload;
  EXPECT_NE(ConflictOf(config).find("interface_version 0x33"), std::string::npos);

  // The trailing + makes this an absolute time, and the key takes a relative one. The other two
  // are well-formed values outside what their keys accept.
  ApplyConfigOverrides("validity_period=121212121212000+,interface_version=0x35,default_alphabet=ucs2", config, errors);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("a relative time in the SMPP time format"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("interface_version must be 0x34 or 0x33"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("\"gsm\", \"gsm-packed\", \"latin1\" or \"ascii\""), std::string::npos) << errors[2];
}

TEST(ConfigRelativeTime, KeepsEveryFieldInItsRange) {
  using std::chrono::seconds;
  EXPECT_EQ(RelativeTimeOf(seconds(1)), "000000000001000R");
  EXPECT_EQ(RelativeTimeOf(seconds(86400)), "000001000000000R");
  // Days carry over into months and months into years: 31 days become month 01 with day 00, and
  // 365 days become year 01 with the rest zero.
  EXPECT_EQ(RelativeTimeOf(seconds(31 * 86400)), "000100000000000R") << "31 days: one month of January";
  EXPECT_EQ(RelativeTimeOf(seconds(365 * 86400)), "010000000000000R");
}

TEST(ConfigOverrides, MessagesNameTheProblem) {
  Config config;
  std::vector<std::string> errors;
  ApplyConfigOverrides("queue_limit=lots,colour=blue", config, errors);
  // One message for each refused entry, in their order: a known key is named together with its bad
  // value, an unknown key by its name.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("lots"), std::string::npos);
  EXPECT_NE(errors[0].find("queue_limit"), std::string::npos);
  EXPECT_NE(errors[1].find("colour"), std::string::npos);
}

TEST(Backoff, DoublesFromHalfASecondUpToThirtySeconds) {
  // The delay is 500 ms times 2 to the power of attempt - 1. Attempt 6 gives 16000; attempt 7
  // would give 32000 and is cut to 30000. Attempt 60 checks that the doubling does not overflow:
  // 500 times 2 to the power of 59 is beyond 64 bits.
  const Config config;  // 500 ms doubling to 30 s, jitter 25 %
  const struct {
    unsigned attempt;
    long expected;
  } schedule[] = {{1, 500},   {2, 1000},  {3, 2000},  {4, 4000},  {5, 8000},
                  {6, 16000}, {7, 30000}, {8, 30000}, {60, 30000}};
  for (const auto& s : schedule) {
    // A draw of 0.5 is the middle of the jitter range and leaves the delay unchanged.
    EXPECT_EQ(BackoffDelay(config, s.attempt, 0.5).count(), s.expected) << "attempt " << s.attempt;
  }
}

TEST(Backoff, JitterStaysWithinItsShareAndNeverPassesTheCap) {
  const Config config;
  for (unsigned attempt : {1u, 3u, 7u, 20u}) {
    const long undisturbed = BackoffDelay(config, attempt, 0.5).count();
    const long low = BackoffDelay(config, attempt, 0.0).count();
    const long high = BackoffDelay(config, attempt, 0.999999).count();
    // The lowest draw takes off the full 25 %: 500 becomes 375, 2000 becomes 1500 and the capped
    // 30000 becomes 22500.
    EXPECT_EQ(low, undisturbed * 3 / 4) << attempt;
    EXPECT_LE(high, config.backoff_max.count()) << attempt;
    // At the cap, reached here by attempts 7 and 20, the jitter has no room upwards, so a high
    // draw can lengthen just the earlier delays.
    if (undisturbed < config.backoff_max.count()) {
      EXPECT_GT(high, undisturbed) << attempt;
    }
  }
  // Different random draws give different delays: clients that lost the link together spread out.
  EXPECT_NE(BackoffDelay(config, 2, 0.1), BackoffDelay(config, 2, 0.9));
}

}  // namespace
}  // namespace tavro::driver
