#include "engine/web/MessageJson.h"

#include <cstdio>
#include <ctime>

#include "engine/DataCoding.h"
#include "hex/Hex.h"

namespace tavro::engine::web {
namespace {

using nlohmann::json;

std::string Hex(std::string_view octets) {
  std::string out;
  hex::AppendBytes(out, octets, hex::Case::Lower);
  return out;
}

json ClassOrNull(std::uint8_t dc) {
  const auto messageClass = MeaningOf(dc).messageClass;
  return messageClass ? json(*messageClass) : json(nullptr);
}

json TimeOrNull(const std::optional<TimePoint>& at) { return at ? json(IsoTime(*at)) : json(nullptr); }

json Address(const smpp::Address& a) {
  return {{"address", smpp::FromWireAddress(a.ton, a.npi, a.digits)}, {"ton", a.ton}, {"npi", a.npi}};
}

json ToJson(const ReceiptSeen& r) {
  return {{"time", IsoTime(r.at)},
          {"kind", r.intermediate ? "intermediate" : "final"},
          {"stat", r.stat},
          {"messageState", r.messageState ? json(*r.messageState) : json(nullptr)},
          {"receiptedMessageId", r.receiptedId},
          {"esmClass", r.esmClass},
          {"text", r.text}};
}

const char* KindName(Outgoing kind) {
  switch (kind) {
    case Outgoing::Enroute:
      return "enroute";
    case Outgoing::FinalReceipt:
      return "final receipt";
    case Outgoing::Echo:
      return "echo";
    case Outgoing::Forwarded:
      return "forwarded";
  }
  return "";
}

json ToJson(const RefusalSeen& r) {
  return {{"time", IsoTime(r.at)},
          {"delivery", KindName(r.kind)},
          {"status", smpp::StatusText(r.status)},
          {"attempt", r.attempt},
          {"retryAt", TimeOrNull(r.retryAt)}};
}

json ToJson(const PartSeen& p) {
  json receipts = json::array();
  for (const auto& r : p.receipts) receipts.push_back(ToJson(r));
  json refusals = json::array();
  for (const auto& r : p.refusals) refusals.push_back(ToJson(r));
  return {{"messageId", p.messageId},
          {"time", IsoTime(p.at)},
          {"sequence", p.seq},
          {"source", Address(p.source)},
          {"destination", Address(p.destination)},
          {"esmClass", p.esmClass},
          {"protocolId", p.protocolId},
          {"registeredDelivery", p.registeredDelivery},
          {"dataCoding", p.dataCoding},
          {"coding", CodingName(p.dataCoding)},
          {"messageClass", ClassOrNull(p.dataCoding)},
          {"udh", Hex(p.udh)},
          {"octets", p.octets.size()},
          {"status", StatusName(p.status)},
          {"receipts", std::move(receipts)},
          {"refusals", std::move(refusals)},
          {"echoedAt", TimeOrNull(p.echoedAt)},
          {"forwardedAt", TimeOrNull(p.forwardedAt)}};
}

}  // namespace

std::string IsoTime(TimePoint at) {
  // Splits the time into whole seconds for the calendar fields and a rest for the suffix: 1500 ms
  // after the epoch gives second 1 and ".500Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's tm, so threads can format times at once; gmtime would share one
  // buffer between them.
  gmtime_r(&seconds, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(buf, n) + millis;
}

std::string CodingName(std::uint8_t dc) {
  switch (dc) {
    case smpp::coding::SmscDefault:
      return "GSM 03.38";
    case smpp::coding::Ia5:
      return "IA5";
    case smpp::coding::Latin1:
      return "Latin-1";
    case smpp::coding::Ucs2:
      return "UCS2";
    default:
      break;
  }
  // The GSM 03.38 groups name their alphabet.
  if (const char* alphabet = MeaningOf(dc).alphabet) return alphabet;
  std::string name = "0x";
  hex::AppendNumber(name, dc, 2, hex::Case::Upper);
  return name;
}

nlohmann::json ToJson(const Message& m) {
  json parts = json::array();
  std::optional<TimePoint> echoedAt;
  for (const auto& p : m.parts) {
    parts.push_back(ToJson(p));
    if (p.echoedAt && (!echoedAt || *p.echoedAt > *echoedAt)) echoedAt = p.echoedAt;
  }
  const std::uint8_t dc = m.parts.empty() ? 0 : m.parts.front().dataCoding;
  return {{"id", m.id},
          {"version", m.version},
          {"direction", DirectionName(m.direction)},
          {"time", IsoTime(m.at)},
          {"session", m.session},
          {"account", m.account},
          {"from", m.from},
          {"to", m.to},
          {"recipient", m.recipient.empty() ? json(nullptr) : json(m.recipient)},
          {"echo", m.echo},
          {"echoedAt", TimeOrNull(echoedAt)},
          {"unreachable", m.unreachable},
          {"text", m.text},
          {"dataCoding", dc},
          {"coding", CodingName(dc)},
          {"messageClass", ClassOrNull(dc)},
          {"parts", m.total},
          {"partsReceived", m.parts.size()},
          {"reference", m.reference ? json(*m.reference) : json(nullptr)},
          {"status", StatusName(m.status)},
          {"pdus", std::move(parts)}};
}

nlohmann::json ToJson(const std::vector<SessionInfo>& sessions) {
  json out = json::array();
  for (const auto& s : sessions)
    out.push_back({{"id", s.id},
                   {"account", s.account},
                   {"bind", s.bind},
                   {"peer", s.peer},
                   {"windowInUse", s.windowInUse},
                   {"backlog", s.backlog},
                   {"silent", s.silent}});
  return out;
}

nlohmann::json FaultsToJson(const FaultOptions& f) {
  auto number = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  // Each of these two is on only when its count is exactly 0. An unset count compares unequal to
  // 0, and a count of 5 also shows as false.
  return {{"throttle", number(f.throttle)},
          {"failEvery", number(f.failEvery)},
          {"stopAnswering", f.stopAnsweringAfter == 0u},
          {"dropLink", f.dropAfter == 0u}};
}

// The library's default handler throws on invalid UTF-8, so one bad string would lose the whole
// text. The indent of -1 keeps the output on one line, as an event's data field needs.
std::string Dump(const nlohmann::json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace tavro::engine::web
