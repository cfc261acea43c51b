#include "engine/web/Requests.h"

#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/AnsiCodePage.h"

namespace tavro::engine::web {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxAddress = 20;
constexpr std::size_t kMaxAccountName = 64;

std::string List(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

json ParseObject(std::string_view body, std::initializer_list<const char*> known) {
  json value;
  try {
    value = json::parse(body);
  } catch (const json::parse_error& e) {
    // e.what() starts "[json.exception.parse_error.101] ": the rest says where and why.
    std::string what = e.what();
    const auto bracket = what.find("] ");
    throw BadRequest("the body is not JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2)));
  }
  // Arrays and bare values such as 5 are valid JSON, so they get past the parser and must be
  // refused before the fields are walked.
  if (!value.is_object()) throw BadRequest("the body must be a JSON object with the fields " + List(known));
  // Refusing unknown names turns a slip such as "failevery" into an error; otherwise the request
  // would succeed and change nothing.
  for (const auto& [key, field] : value.items()) {
    bool ok = false;
    for (const char* name : known) ok = ok || key == name;
    if (!ok) throw BadRequest("unknown field \"" + key + "\"; the fields are " + List(known));
  }
  return value;
}

// An optional field left out gives an empty string, so callers cannot tell it from "".
std::string String(const json& object, const char* name, bool required) {
  const auto it = object.find(name);
  if (it == object.end()) {
    if (required) throw BadRequest(std::string("the field \"") + name + "\" is missing");
    return {};
  }
  if (!it->is_string()) throw BadRequest(std::string("\"") + name + "\" must be a string");
  return it->get<std::string>();
}

// Absent: not given; null: switched off; else a whole number from min up.
FaultsRequest::Count Count(const json& object, const char* name, std::uint32_t min) {
  FaultsRequest::Count count;
  const auto it = object.find(name);
  if (it == object.end()) return count;
  count.given = true;
  if (it->is_null()) return count;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const std::string range = std::to_string(min) + " to " + std::to_string(kMax);
  if (!it->is_number_integer())
    throw BadRequest(std::string("\"") + name + "\" must be a whole number from " + range +
                     ", or null to switch it off");
  const bool negative = !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
  if (negative || it->get<std::uint64_t>() < min || it->get<std::uint64_t>() > kMax)
    throw BadRequest(std::string("\"") + name + "\" must be from " + range + ", not " + it->dump());
  count.value = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return count;
}

std::optional<bool> Flag(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (!it->is_boolean()) throw BadRequest(std::string("\"") + name + "\" must be true or false");
  return it->get<bool>();
}

bool IsPhoneNumber(std::string_view text) {
  // The plus does not count towards the 20 digits, and a plus alone leaves nothing and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > kMaxAddress) return false;
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

MoRequest ParseMo(std::string_view body) {
  const json object = ParseObject(body, {"from", "to", "text", "coding"});
  MoRequest mo;
  mo.from = String(object, "from", true);
  if (!IsPhoneNumber(mo.from))
    throw BadRequest("\"from\" must be a phone number: digits with an optional leading +, at most 20, not \"" +
                     mo.from + "\"");
  mo.to = String(object, "to", true);
  if (mo.to.empty() || mo.to.size() > kMaxAccountName)
    throw BadRequest("\"to\" must name an account: its system id or its phone number");
  const std::string text = String(object, "text", true);
  if (text.empty()) throw BadRequest("\"text\" is empty: write the message to send");
  mo.text = Utf8ToWide(text);
  const std::string coding = String(object, "coding", false);
  if (coding == "gsm") mo.coding = MoRequest::Coding::Gsm;
  else if (coding == "ucs2") mo.coding = MoRequest::Coding::Ucs2;
  else if (!coding.empty())
    throw BadRequest("\"coding\" must be \"gsm\" or \"ucs2\" (or left out: GSM when the text fits), not \"" + coding +
                     "\"");
  return mo;
}

FaultsRequest ParseFaults(std::string_view body) {
  const json object = ParseObject(body, {"throttle", "failEvery", "stopAnswering", "dropLink"});
  FaultsRequest request;
  // A throttle of 0 is accepted, but failEvery starts at 1, as an interval of 0 has no meaning.
  request.throttle = Count(object, "throttle", 0);
  request.failEvery = Count(object, "failEvery", 1);
  request.stopAnswering = Flag(object, "stopAnswering");
  request.dropLink = Flag(object, "dropLink");
  return request;
}

// Works on its own copy, so the caller's options change only when it stores the result.
FaultOptions Applied(FaultOptions faults, const FaultsRequest& request) {
  if (request.throttle.given) faults.throttle = request.throttle.value;
  if (request.failEvery.given) faults.failEvery = request.failEvery.value;
  // Off clears only the 0 that on sets: if stopAnsweringAfter is 5, false leaves it at 5, while
  // true replaces it with 0. The link switch below follows the same rule.
  if (request.stopAnswering) {
    if (*request.stopAnswering) faults.stopAnsweringAfter = 0;
    else if (faults.stopAnsweringAfter == 0u) faults.stopAnsweringAfter.reset();
  }
  if (request.dropLink) {
    if (*request.dropLink) faults.dropAfter = 0;
    else if (faults.dropAfter == 0u) faults.dropAfter.reset();
  }
  return faults;
}

// Checks only that the token is present and a string; comparing it is left to the caller.
std::string ParseLogin(std::string_view body) {
  const json object = ParseObject(body, {"token"});
  return String(object, "token", true);
}

}  // namespace tavro::engine::web
