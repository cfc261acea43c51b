/*
 * Admit looks at a request before routing: it either answers with a refusal or lets the matching
 * handler registered by AddRoutes run. Handlers read their input first, then reach the engine
 * through state.link.Call, which comes back empty when the engine does not answer in time, and the
 * message store under state.storeMutex. Changes that succeed are also published to the live feed,
 * so open pages follow them. Lists and live events are sent piece by piece after their handler has
 * returned, so what they need is owned by the callbacks. Errors share one JSON shape, and two
 * handlers at the end cover what the routes left unanswered or threw.
 */
#include "engine/web/Api.h"

#include <nlohmann/json.hpp>

#include "engine/MobileOriginated.h"
#include "engine/web/Exchange.h"
#include "engine/web/InboxPage.h"
#include "engine/web/MessageJson.h"
#include "engine/web/PagePolicy.h"
#include "engine/web/Requests.h"
#include "smpp/Gsm0338.h"

namespace tavro::engine::web {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using HandlerResponse = httplib::Server::HandlerResponse;

// A page that went away is only noticed when a write to it fails: the second write after it
// closed. Short, so that its place in the live feed comes back within seconds.
constexpr auto kKeepAliveEvery = std::chrono::seconds(1);
// GET /api/messages gives a page of this many unless asked for another size up to kMaxPage; the
// pages after it are asked for with "before".
constexpr std::size_t kDefaultPage = 100;
constexpr std::size_t kMaxPage = 1000;

void Reply(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json; charset=utf-8");
}

// The body is never empty, which is how the error handler in AddRoutes tells an answer given here
// from a bare status of the library.
void Fail(Response& res, int status, const std::string& text) { Reply(res, status, {{"error", text}}); }

// count() carries no unit, so the text is right only while engineTimeout is kept in milliseconds.
std::string EngineBusy(const InboxState& state) {
  return "the engine did not answer within " + std::to_string(state.limits.engineTimeout.count()) +
         " ms (busy or stopping); try again";
}

// Only the start is compared, so "application/json; charset=utf-8" passes too. An absent header
// reads as "" and does not.
bool JsonContent(const Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  return type.rfind("application/json", 0) == 0;
}

// Requests with other methods skip the origin and JSON checks in Admit, so a route that changes
// something under a method not named here must be added.
bool Changes(const Request& req) { return req.method == "POST" || req.method == "PUT" || req.method == "DELETE"; }

// A wrong token's answer leaves later, the more so the more its address has guessed.
void HoldBackFailure(InboxState& state) {
  // No thread sleeps here: the delay is only noted. Connections::Serve copies it after the
  // handler, and the connection thread sends the held answer when the time is up, then closes the
  // connection. Without a current exchange the answer is not delayed.
  if (Exchange* exchange = CurrentExchange()) exchange->holdBack = state.failedTokens.Failed(exchange->peer);
}

// The checks before any route. Without a token the page and the API answer only to requests
// that name the loopback; with one, all but the page and the login need it. A request that
// changes something must be JSON (a web site cannot send that without the browser asking us
// first, which we never allow) and, when the browser names its origin, come from our own page.
HandlerResponse Admit(InboxState& state, const Request& req, Response& res) {
  // Set before the verdict, so that refusals carry these headers as well.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  const std::string host = req.get_header_value("Host");
  const auto verdict = state.access.Check(host, req.get_header_value("Authorization"), req.get_header_value("Cookie"));
  // These two paths are let through without a valid token, since the page is where one logs in.
  // They are not exempt from the host check, nor from the origin and JSON checks below.
  const bool open = req.path == "/" || req.path == "/api/login";
  auto refuse = [&](int status, const std::string& text) {
    // What the client still sends of a body we do not read must not be taken for a request.
    res.set_header("Connection", "close");
    Fail(res, status, text);
    // Handled keeps the library from routing the request; the Unhandled at the end of Admit lets
    // it go on.
    return HandlerResponse::Handled;
  };
  switch (verdict) {
    case Access::Verdict::Ok:
      break;
    case Access::Verdict::ForeignHost:
      return refuse(403, "this inbox answers only requests to localhost, 127.0.0.1 or [::1], not to \"" + host + "\"");
    case Access::Verdict::NoToken:
      if (!open)
        return refuse(401,
                      "this inbox needs its token: send \"Authorization: Bearer TOKEN\" (the token is the first line "
                      "of the engine's --web-token file), or log in on the page");
      break;
    case Access::Verdict::WrongToken:
      if (!open) {
        // Only a token or cookie that was sent and is wrong counts as a guess; a request without
        // one is refused at once. Wrong tokens sent to the login route are counted there.
        HoldBackFailure(state);
        return refuse(403,
                      "wrong token: use the first line of the engine's --web-token file, or log in again on the page");
      }
      break;
    case Access::Verdict::StaleLogin:
      // 401 rather than 403: the page then asks for the token again instead of retrying for ever.
      if (!open) {
        HoldBackFailure(state);
        return refuse(401, "this login is no longer valid (the engine was restarted?): log in again on the page");
      }
      break;
  }
  if (Changes(req)) {
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "http://" + host)
      return refuse(403, "refused a request from another site (" + origin + ")");
    // DELETE is exempt because its route reads no body; a browser asks before sending one across
    // sites anyway.
    if (req.method != "DELETE" && !JsonContent(req))
      return refuse(415, "send the body as JSON, with Content-Type: application/json");
  }
  return HandlerResponse::Unhandled;
}

// Parameters of GET /api/messages; anything else is a mistake worth saying.
bool ReadFilter(const Request& req, Filter& filter, std::string& error) {
  // Accepts text only when stoull used it whole: "12x" stops after 2 of 3 characters, "" throws
  // and leaves used at 0. The sign is checked apart because stoull turns "-1" into
  // 18446744073709551615 instead of failing. used == 0 is tested first, so text[0] is read only
  // from text that has characters.
  auto whole = [&](const std::string& name, const std::string& text, std::uint64_t max, std::uint64_t& out) {
    std::size_t used = 0;
    try {
      out = std::stoull(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size() || text[0] == '-' || out > max) {
      error = "\"" + name + "\" wants a whole number up to " + std::to_string(max) + ", not \"" + text + "\"";
      return false;
    }
    return true;
  };
  // A parameter given twice comes by twice, and the later pass overwrites the earlier.
  for (const auto& [name, value] : req.params) {
    if (name == "to") {
      filter.to = value;
    } else if (name == "account") {
      filter.account = value;
    } else if (name == "since") {
      if (!whole(name, value, std::numeric_limits<std::uint64_t>::max(), filter.since)) return false;
    } else if (name == "before") {
      if (!whole(name, value, std::numeric_limits<std::uint64_t>::max(), filter.before)) return false;
    } else if (name == "limit") {
      std::uint64_t limit = 0;
      // 1000 passes and 1001 is refused. The hint is appended, so it relies on whole having set
      // the error already.
      if (!whole(name, value, kMaxPage, limit)) {
        error += " (a page holds at most " + std::to_string(kMaxPage) +
                 "; ask for the next one with before= the \"next\" of this one)";
        return false;
      }
      filter.limit = static_cast<std::size_t>(limit);
    } else {
      error = "unknown parameter \"" + name + "\"; the parameters are to, account, since, before and limit";
      return false;
    }
  }
  return true;
}

void ListMessages(InboxState& state, const Request& req, Response& res) {
  Filter filter;
  // Set before the parameters are read, so that a "limit" in the request replaces it.
  filter.limit = kDefaultPage;
  std::string error;
  if (!ReadFilter(req, filter, error)) return Fail(res, 400, error);
  // Taken only once the parameters are known to be good, so a mistaken request never uses up a
  // place.
  auto slot = state.lists.Take();
  if (!slot) {
    res.set_header("Retry-After", "1");
    return Fail(
        res, 503,
        "too many lists are being sent at once (" + std::to_string(state.lists.Max()) + "); ask again in a moment");
  }
  // The library calls the provider after this function has returned. The lambda's shared pointer
  // keeps the page alive until then, and with it the slot handed over to it.
  auto page = std::make_shared<ListPage>(state, filter, std::move(slot));
  // Each call sends one piece. Done is asked after the write, so the last piece goes out before
  // the response is ended; a failed write ends it early.
  res.set_chunked_content_provider("application/json; charset=utf-8", [page](std::size_t, httplib::DataSink& sink) {
    const std::string piece = page->Next();
    if (!sink.write(piece.data(), piece.size())) return false;
    if (page->Done()) sink.done();
    return true;
  });
}

void SendAsPhone(InboxState& state, const Request& req, Response& res) {
  MoRequest mo;
  try {
    mo = ParseMo(req.body);
  } catch (const BadRequest& e) {
    return Fail(res, 400, e.what());
  }
  const Accounts& accounts = state.engine.AccountList();
  auto found = accounts.IndexOf(mo.to);
  // A system id wins over a phone number when the name matches both.
  if (!found) found = accounts.IndexOfPhone(mo.to);
  if (!found) return Fail(res, 404, "no account \"" + mo.to + "\": name one by its system id or its phone number");
  const Account& account = accounts.At(*found);

  // Must come before mo.text is moved into the message below.
  const bool fitsGsm = smpp::gsm::CanEncode(mo.text);
  if (mo.coding == MoRequest::Coding::Gsm && !fitsGsm)
    return Fail(res, 400, "the text has characters that GSM 03.38 lacks: send it with \"coding\": \"ucs2\"");
  MobileOriginated message;
  message.from = mo.from;
  // An account named by its system id gets its phone number as the destination; one without a
  // phone keeps the name the request used.
  message.to = account.phone.empty() ? mo.to : account.phone;
  message.text = std::move(mo.text);
  // With Auto, "hello" stays GSM and "Привет" becomes UCS-2. An explicit choice is kept, even
  // UCS-2 for text that GSM could carry.
  message.ucs2 = mo.coding == MoRequest::Coding::Ucs2 || (mo.coding == MoRequest::Coding::Auto && !fitsGsm);
  const std::vector<Delivery> deliveries = MobileOriginatedDeliveries(message, state.nextReference++);
  if (deliveries.empty()) return Fail(res, 400, "the text is too long: it would need more than 255 parts");

  using Outcome = std::pair<Router::InjectResult, std::uint64_t>;
  Engine* engine = &state.engine;
  const std::size_t index = *found;
  // Everything is captured by value: on a timeout this function returns, and a reference to its
  // locals would not outlive it. The deliveries are copied because the store needs them
  // afterwards.
  const auto outcome = state.link.Call<Outcome>([engine, index, deliveries] {
    std::uint64_t session = 0;
    const auto result = engine->Inject(index, deliveries, session);
    return Outcome{result, session};
  });
  if (!outcome) return Fail(res, 503, EngineBusy(state));
  // Only Sent goes on to the store, so a message the engine did not take is neither listed nor
  // published.
  switch (outcome->first) {
    case Router::InjectResult::NotBound:
      return Fail(res, 409,
                  "account \"" + account.systemId +
                      "\" has no session bound as receiver or transceiver that answers: connect a client "
                      "as it first (or switch \"stop answering\" off)");
    case Router::InjectResult::BacklogFull:
      return Fail(res, 503,
                  "the session of \"" + account.systemId +
                      "\" has too many messages waiting for it; try again once its client has taken them");
    case Router::InjectResult::Sent:
      break;
  }
  // Taken after the engine's answer, so a slow engine does not hold up others who need the store.
  // It is held to the end because PublishMessage requires it and ToJson reads through a pointer
  // into the store.
  std::lock_guard lock(state.storeMutex);
  const std::uint64_t id =
      state.store.AddInjected(std::chrono::system_clock::now(), outcome->second, account.systemId, deliveries);
  PublishMessage(state, id);
  // The message has been sent by now, so even if the store no longer finds it the answer is still
  // 201, with the id alone.
  if (const Message* m = state.store.Find(id)) return Reply(res, 201, ToJson(*m));
  Reply(res, 201, {{"id", id}});
}

void SetFaults(InboxState& state, const Request& req, Response& res) {
  FaultsRequest request;
  try {
    request = ParseFaults(req.body);
  } catch (const BadRequest& e) {
    return Fail(res, 400, e.what());
  }
  Engine* engine = &state.engine;
  // Current faults are read, merged with the request and set within one call; separate calls would
  // leave a gap in which another request could change them. What the engine then reports goes to
  // both the feed and the answer.
  const auto faults = state.link.Call<FaultOptions>([engine, request] {
    engine->SetFaults(Applied(engine->Faults(), request));
    return engine->Faults();
  });
  if (!faults) return Fail(res, 503, EngineBusy(state));
  const json body = FaultsToJson(*faults);
  state.feed.Publish("faults", Dump(body));
  Reply(res, 200, body);
}

void LiveEvents(InboxState& state, Response& res) {
  auto stream = state.feed.Open();
  if (!stream)
    return Fail(res, 503,
                "too many pages follow the inbox already (" + std::to_string(state.limits.maxLiveClients) +
                    "): close one of them");
  // Both callbacks share the stream: the first feeds the page until the stream ends or a write
  // fails, the second gives its place back when the library is finished with the response.
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](std::size_t, httplib::DataSink& sink) {
        // Three results: nothing at all means the stream has ended, an empty text means no event
        // came within the wait, and other text is sent as it is.
        const auto next = stream->Next(kKeepAliveEvery);
        if (!next) {
          sink.done();
          return true;
        }
        // A line that starts with a colon is a comment in an event stream, so the browser ignores
        // it; it is sent only to find out whether the page is still there.
        static const std::string kKeepAlive = ":\n\n";
        const std::string& text = next->empty() ? kKeepAlive : *next;
        return sink.write(text.data(), text.size());
      },
      [&state, stream](bool) { state.feed.Leave(stream); });
}

}  // namespace

// Without followers the message is not even looked up or turned into JSON. An id the store does
// not have publishes nothing.
void PublishMessage(InboxState& state, std::uint64_t id) {
  if (state.feed.Clients() == 0) return;
  if (const Message* m = state.store.Find(id)) state.feed.Publish("message", Dump(ToJson(*m)));
}

// The handlers keep a reference to state, so it must outlive the server.
void AddRoutes(httplib::Server& server, InboxState& state) {
  // Built once from the page and copied into the handler, so the page text must stay the same
  // while the server runs.
  const std::string policy = PagePolicy(InboxPage());
  server.set_pre_routing_handler([&state](const Request& req, Response& res) { return Admit(state, req, res); });

  server.Get("/", [policy](const Request&, Response& res) {
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Frame-Options", "DENY");
    const std::string_view page = InboxPage();
    res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
  });

  server.Post("/api/login", [&state](const Request& req, Response& res) {
    if (!state.access.TokenRequired()) return Fail(res, 404, "this inbox needs no token");
    std::string token;
    try {
      token = ParseLogin(req.body);
    } catch (const BadRequest& e) {
      return Fail(res, 400, e.what());
    }
    const auto key = state.access.Login(token);
    if (!key) {
      // Admit lets this path through uncounted, so a guess made here is counted once.
      HoldBackFailure(state);
      return Fail(res, 403, "wrong token: use the first line of the engine's --web-token file");
    }
    // HttpOnly keeps scripts from reading the cookie, and SameSite=Strict keeps browsers from
    // sending it with requests other sites start. Without an expiry it lasts for the browser's
    // session.
    res.set_header("Set-Cookie", std::string(Access::kCookie) + "=" + *key + "; HttpOnly; SameSite=Strict; Path=/");
    Reply(res, 200, {{"loggedIn", true}});
  });

  server.Get("/api/messages", [&state](const Request& req, Response& res) { ListMessages(state, req, res); });
  // At most 19 digits, so stoull cannot overflow: 9999999999999999999 is below the 64-bit limit of
  // 18446744073709551615. A longer number matches no route and gets the general 404.
  server.Get(R"(/api/messages/(\d{1,19}))", [&state](const Request& req, Response& res) {
    const std::uint64_t id = std::stoull(req.matches[1]);
    std::lock_guard lock(state.storeMutex);
    if (const Message* m = state.store.Find(id)) return Reply(res, 200, ToJson(*m));
    Fail(res, 404, "no message " + std::to_string(id) + " (it may have been deleted, or dropped as one of the oldest)");
  });
  // Parameters are not read: the store is cleared as a whole, whatever filter the request names.
  server.Delete("/api/messages", [&state](const Request&, Response& res) {
    std::size_t deleted = 0;
    {
      std::lock_guard lock(state.storeMutex);
      deleted = state.store.Clear();
    }
    state.feed.Publish("cleared", "{}");
    Reply(res, 200, {{"deleted", deleted}});
  });
  server.Post("/api/mo", [&state](const Request& req, Response& res) { SendAsPhone(state, req, res); });

  server.Get("/api/sessions", [&state](const Request&, Response& res) {
    Engine* engine = &state.engine;
    // Handlers run on the web server's threads, so they ask the engine through the link rather
    // than call it directly.
    const auto sessions = state.link.Call<std::vector<SessionInfo>>([engine] { return engine->Sessions(); });
    if (!sessions) return Fail(res, 503, EngineBusy(state));
    Reply(res, 200, {{"sessions", ToJson(*sessions)}});
  });
  server.Get("/api/faults", [&state](const Request&, Response& res) {
    Engine* engine = &state.engine;
    const auto faults = state.link.Call<FaultOptions>([engine] { return engine->Faults(); });
    if (!faults) return Fail(res, 503, EngineBusy(state));
    Reply(res, 200, FaultsToJson(*faults));
  });
  server.Put("/api/faults", [&state](const Request& req, Response& res) { SetFaults(state, req, res); });
  server.Get("/api/events", [&state](const Request&, Response& res) { LiveEvents(state, res); });

  server.set_error_handler(httplib::Server::HandlerWithResponse([&state](const Request&, Response& res) {
    // Routes and Admit have explained their own errors already; only a status without a body gets
    // a text here.
    if (!res.body.empty()) return HandlerResponse::Unhandled;
    switch (res.status) {
      case 404:
        Fail(res, 404, "nothing here: the page is at /, the API under /api/ (see docs/engine.md)");
        break;
      case 413:
        Fail(res, 413, "the request body is larger than " + std::to_string(state.limits.maxBody / 1024) + " KiB");
        break;
      case 414:
        Fail(res, 414, "the request line is too long");
        break;
      default:
        Fail(res, res.status, "the request could not be handled (HTTP " + std::to_string(res.status) + ")");
        break;
    }
    return HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const Request&, Response& res, const std::exception_ptr& error) {
    std::string what = "unknown error";
    // Rethrowing is the only way to get at the message. Something thrown that is not a
    // std::exception keeps the "unknown error" text.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    Fail(res, 500, "the inbox failed to answer: " + what);
  });
}

}  // namespace tavro::engine::web
