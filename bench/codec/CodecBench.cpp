// The routines every message passes through on its way to the wire and back, on messages of 20
// (short), 160 (one full SMS) and 1,000 characters (a long, concatenated message).
//
//   bench_codec                          all of them
//   bench_codec --benchmark_filter=Xml   one family
//
// items_per_second counts messages, bytes_per_second the message's characters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/TavroSMSServer.h"
#include "envelope/unEnvelope.h"
#include "platform/AnsiCodePage.h"
#include "smpp/Codec.h"
#include "smpp/Gsm0338.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro {
namespace {

// Plain text as users type it: every character has a GSM 7-bit form, and an ampersand and an
// apostrophe give the envelope's escaping something to do.
constexpr char16_t kPlainSample[] = u"Meeting moved to 10:30, room B. Bring Q3 figures & Ann's slides! ";
// Text that needs UCS2: Cyrillic and Greek.
constexpr char16_t kWideSample[] = u"Встреча в 10:30, комната Б. Ωμέγα και άλφα! ";
// Plain text with a line break every sentence, as pasted from a text box.
constexpr char16_t kMultiLineSample[] = u"Meeting moved to 10:30.\r\nRoom B.\r\n";

WideString Repeat(std::u16string_view sample, std::size_t length) {
  WideString text;
  text.reserve(length);
  while (text.size() < length) text.append(sample.substr(0, length - text.size()));
  return text;
}

void SetCounters(benchmark::State& state, std::size_t charactersPerMessage) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * charactersPerMessage));
}

void ApplySizes(benchmark::internal::Benchmark* b) { b->Arg(20)->Arg(160)->Arg(1000); }

// An envelope as SendSMSEx fills it for a plain message of the given length.
TEnvelope MakeEnvelope(std::size_t length) {
  TEnvelope envelope("admin");
  envelope.Originator = "+19995550103";
  envelope.Recepient = "+19995550101";
  envelope.SetMessageType("SMS:TEXT");
  envelope.Message = WideToAnsi(Repeat(kPlainSample, length));
  envelope.Subject = envelope.Message;
  envelope.Operator = "myOperator";
  return envelope;
}

// ---- Envelope text ----

void BM_ToXML(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const TEnvelope envelope = MakeEnvelope(length);
  for (auto _ : state) {
    AnsiString text = envelope.ToXML();
    benchmark::DoNotOptimize(text);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_ToXML)->Apply(ApplySizes);

void BM_FromXML(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const AnsiString text = MakeEnvelope(length).ToXML();
  TEnvelope envelope("");
  for (auto _ : state) {
    envelope.FromXML(text);
    benchmark::DoNotOptimize(envelope.Message.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, length);
}
BENCHMARK(BM_FromXML)->Apply(ApplySizes);

// What a send does with its envelope: a new one (its SMS ID), filled and written as text.
void BM_NewEnvelopeToXML(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const AnsiString message = WideToAnsi(Repeat(kPlainSample, length));
  for (auto _ : state) {
    TEnvelope envelope("admin");
    envelope.Originator = "+19995550103";
    envelope.Recepient = "+19995550101";
    envelope.Message = message;
    envelope.Subject = message;
    envelope.Operator = "myOperator";
    AnsiString text = envelope.ToXML();
    benchmark::DoNotOptimize(text);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_NewEnvelopeToXML)->Apply(ApplySizes);

// ---- Message text encodings ----

void BM_EncodeUCS2Hex(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const WideString text = Repeat(kWideSample, length);
  for (auto _ : state) {
    AnsiString hex = EncodeUCS2Hex(text);
    benchmark::DoNotOptimize(hex);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_EncodeUCS2Hex)->Apply(ApplySizes);

void BM_DecodeMessageText_Plain(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const AnsiString text = WideToAnsi(Repeat(kPlainSample, length));
  for (auto _ : state) {
    WideString decoded = DecodeMessageText(text);
    benchmark::DoNotOptimize(decoded);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_DecodeMessageText_Plain)->Apply(ApplySizes);

void BM_DecodeMessageText_UCS2(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const AnsiString text = "_UCS2_" + EncodeUCS2Hex(Repeat(kWideSample, length));
  for (auto _ : state) {
    WideString decoded = DecodeMessageText(text);
    benchmark::DoNotOptimize(decoded);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_DecodeMessageText_UCS2)->Apply(ApplySizes);

void BM_StripLineBreaks(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const AnsiString text = WideToAnsi(Repeat(kMultiLineSample, length));
  for (auto _ : state) {
    AnsiString stripped = StripLineBreaks(text);
    benchmark::DoNotOptimize(stripped);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_StripLineBreaks)->Apply(ApplySizes);

// ---- GSM 03.38 ----

void BM_GsmEncode(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const WideString text = Repeat(kPlainSample, length);
  for (auto _ : state) {
    auto septets = smpp::gsm::Encode(text);
    benchmark::DoNotOptimize(septets);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_GsmEncode)->Apply(ApplySizes);

void BM_GsmDecode(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::string septets = smpp::gsm::Encode(Repeat(kPlainSample, length)).value_or(std::string());
  if (septets.empty()) {
    state.SkipWithError("the sample text has no GSM 7-bit form");
    return;
  }
  for (auto _ : state) {
    std::u16string text = smpp::gsm::Decode(septets);
    benchmark::DoNotOptimize(text);
  }
  SetCounters(state, length);
}
BENCHMARK(BM_GsmDecode)->Apply(ApplySizes);

// ---- submit_sm PDUs ----
//
// A message goes out as the driver sends it: one submit_sm when it fits one SMS, otherwise one
// per concatenated part (a 1,000 character message is seven parts of 153 septets).

std::vector<smpp::Pdu> MakeSubmits(std::size_t length) {
  const smpp::EncodedText encoded = smpp::EncodeText(Repeat(kPlainSample, length));
  const std::vector<std::string> parts = smpp::SplitIntoParts(encoded, 0x2A);
  const smpp::Address source = smpp::ToWireAddress("+19995550103");
  const smpp::Address destination = smpp::ToWireAddress("+19995550101");
  std::vector<smpp::Pdu> pdus;
  std::uint32_t seq = 1;
  for (const std::string& part : parts) {
    smpp::ShortMessage sm;
    smpp::SetAddresses(sm, source, destination);
    sm.esm_class = parts.size() > 1 ? smpp::esm::UdhIndicator : 0;
    sm.registered_delivery = 0x01;
    sm.data_coding = encoded.data_coding;
    sm.short_message = part;
    pdus.push_back(smpp::Pdu{smpp::cmd::SubmitSm, 0, seq++, std::move(sm)});
  }
  return pdus;
}

void BM_SubmitSmEncode(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::vector<smpp::Pdu> pdus = MakeSubmits(length);
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const smpp::Pdu& pdu : pdus) smpp::Encode(pdu, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, length);
  state.counters["pdus"] = static_cast<double>(pdus.size());
}
BENCHMARK(BM_SubmitSmEncode)->Apply(ApplySizes);

void BM_SubmitSmDecode(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::vector<smpp::Pdu> pdus = MakeSubmits(length);
  std::string wire;
  for (const smpp::Pdu& pdu : pdus) smpp::Encode(pdu, wire);

  // One decoder for the whole run, as a session keeps one for its socket.
  smpp::Decoder decoder;
  smpp::Pdu pdu;
  smpp::DecodeError error;
  for (auto _ : state) {
    decoder.Feed(wire);
    std::size_t decoded = 0;
    smpp::DecodeStatus status;
    while ((status = decoder.Next(pdu, error)) == smpp::DecodeStatus::Ok) {
      benchmark::DoNotOptimize(pdu);
      ++decoded;
    }
    if (status != smpp::DecodeStatus::NeedMore || decoded != pdus.size()) {
      state.SkipWithError(("decoder stopped: " + error.what).c_str());
      break;
    }
  }
  SetCounters(state, length);
  state.counters["pdus"] = static_cast<double>(pdus.size());
}
BENCHMARK(BM_SubmitSmDecode)->Apply(ApplySizes);

}  // namespace
}  // namespace tavro

BENCHMARK_MAIN();
