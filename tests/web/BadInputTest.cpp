// Input the inbox must refuse in words: oversized bodies, wrong JSON, unknown fields, requests
// from elsewhere, a missing or wrong token; and the command lines it must not start with. After
// every refusal the engine goes on serving, both its SMPP clients and the API.
#include <gtest/gtest.h>

#include "InboxFixture.h"

namespace tavro::test {
namespace {

const milliseconds kWait = Patience(milliseconds(8000));

// The engine still does its job: a component binds and gets a message delivered, and the API
// still lists it.
void ExpectStillServing(InboxEngine& engine, const std::optional<std::string>& token = {}) {
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  const std::string smsid = phone.Send(u"+4930900000", u"still here");
  EXPECT_TRUE(phone.PumpUntil([&] { return phone.Saw("delivered", smsid); }, kWait));
  httplib::Headers headers;
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  const HttpReply list = engine.Request("GET", "/api/messages?to=%2B4930900000", "", headers);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Json()["messages"][0]["text"], "still here");
}

TEST(InboxBadInput, IsRefusedInWordsAndTheEngineGoesOn) {
  struct Case {
    const char* what;
    std::string method, path, body;
    httplib::Headers headers;
    std::string contentType;
    int status;
    const char* says;  // part of the "error" text
  };
  const std::string json = "application/json";
  const std::string good = R"({"from": "+4915550001", "to": "admin", "text": "hi"})";
  const Case cases[] = {
      {"a body beyond 64 KiB", "POST", "/api/mo", std::string(70 * 1024, 'x'), {}, json, 413, "larger than 64 KiB"},
      {"not JSON", "POST", "/api/mo", "{\"from\": ", {}, json, 400, "not JSON"},
      {"JSON but not an object", "POST", "/api/mo", "[1, 2]", {}, json, 400, "must be a JSON object"},
      {"an unknown field",
       "POST",
       "/api/mo",
       R"({"from": "+1", "to": "admin", "text": "hi", "colour": "red"})",
       {},
       json,
       400,
       "unknown field \"colour\""},
      {"a field of the wrong type",
       "POST",
       "/api/mo",
       R"({"from": 4915550001, "to": "admin", "text": "hi"})",
       {},
       json,
       400,
       "\"from\" must be a string"},
      {"a sender that is not a number",
       "POST",
       "/api/mo",
       R"({"from": "<b>x</b>", "to": "admin", "text": "hi"})",
       {},
       json,
       400,
       "must be a phone number"},
      {"a field missing", "POST", "/api/mo", R"({"from": "+1", "to": "admin"})", {}, json, 400, "\"text\" is missing"},
      {"an unknown coding",
       "POST",
       "/api/mo",
       R"({"from": "+1", "to": "admin", "text": "hi", "coding": "utf8"})",
       {},
       json,
       400,
       "\"coding\" must be"},
      {"GSM for text it cannot carry",
       "POST",
       "/api/mo",
       R"({"from": "+1", "to": "admin", "text": "\u041f\u0440\u0438", "coding": "gsm"})",
       {},
       json,
       400,
       "GSM 03.38 lacks"},
      {"an unknown account",
       "POST",
       "/api/mo",
       R"({"from": "+1", "to": "nobody", "text": "hi"})",
       {},
       json,
       404,
       "no account \"nobody\""},
      {"a body that is not declared JSON",
       "POST",
       "/api/mo",
       good,
       {},
       "text/plain",
       415,
       "Content-Type: application/json"},
      {"a request from another site",
       "POST",
       "/api/mo",
       good,
       {{"Origin", "http://evil.example"}},
       json,
       403,
       "another site"},
      {"a host name that is not the loopback",
       "GET",
       "/api/messages",
       "",
       {{"Host", "evil.example:9335"}},
       json,
       403,
       "only requests to localhost"},
      {"a fault count of zero",
       "PUT",
       "/api/faults",
       R"({"failEvery": 0})",
       {},
       json,
       400,
       "\"failEvery\" must be from 1"},
      {"a fault count that is text",
       "PUT",
       "/api/faults",
       R"({"throttle": "fast"})",
       {},
       json,
       400,
       "\"throttle\" must be a whole number"},
      {"a negative fault count", "PUT", "/api/faults", R"({"throttle": -1})", {}, json, 400, "not -1"},
      {"an unknown fault", "PUT", "/api/faults", R"({"explode": true})", {}, json, 400, "unknown field \"explode\""},
      {"a switch that is not true or false",
       "PUT",
       "/api/faults",
       R"({"dropLink": "yes"})",
       {},
       json,
       400,
       "must be true or false"},
      {"an unknown parameter", "GET", "/api/messages?colour=red", "", {}, json, 400, "unknown parameter \"colour\""},
      {"a limit that is not a number",
       "GET",
       "/api/messages?limit=lots",
       "",
       {},
       json,
       400,
       "\"limit\" wants a whole number"},
      {"a message that is not there", "GET", "/api/messages/424242", "", {}, json, 404, "no message 424242"},
      {"a path that is not there", "GET", "/api/nothing", "", {}, json, 404, "nothing here"},
      {"a login without a token to log in with",
       "POST",
       "/api/login",
       R"({"token": "x"})",
       {},
       json,
       404,
       "needs no token"},
  };
  InboxEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = engine.Request(c.method, c.path, c.body, c.headers, c.contentType);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const auto error = reply.Json();
    ASSERT_TRUE(error.is_object() && error.contains("error")) << reply.body;
    EXPECT_NE(error["error"].get<std::string>().find(c.says), std::string::npos) << reply.body;
  }
  ExpectStillServing(engine);
}

TEST(InboxBadInput, WithATokenEveryApiRequestNeedsIt) {
  const std::string token = "s0me-l0ng-t0ken-for-the-inbox";
  TempFile tokenFile(token + "\n");
  // Wrong tokens are answered at once here: how much later they are is tested on its own.
  InboxEngine engine({"--web", "127.0.0.1:0", "--web-token", tokenFile.Path(), "--bind-fail-delay", "0"});

  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 401},
      {"a wrong token", {{"Authorization", "Bearer s0me-l0ng-t0ken-for-the-inboy"}}, 403},
      {"a token cut short", {{"Authorization", "Bearer s0me-l0ng"}}, 403},
      // A login of before the engine's restart: 401, so the page asks for the token again.
      {"a login cookie nobody gave out", {{"Cookie", "tavro_inbox=0123456789abcdef"}}, 401},
      {"the token", {{"Authorization", "Bearer " + token}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* path : {"/api/messages", "/api/sessions", "/api/faults", "/api/events"}) {
      if (c.status == 200 && std::string(path) == "/api/events") continue;  // a stream: it would not end
      const HttpReply reply = engine.Request("GET", path, "", c.headers);
      EXPECT_EQ(reply.status, c.status) << path << ": " << reply.body;
    }
  }
  const HttpReply unchanged = engine.Request("PUT", "/api/faults", R"({"failEvery": 1})");
  EXPECT_EQ(unchanged.status, 401);
  EXPECT_NE(unchanged.body.find("needs its token"), std::string::npos) << unchanged.body;

  // The page is open to anyone (it holds no data), and logs in with the token for its cookie.
  EXPECT_EQ(engine.Request("GET", "/").status, 200);
  EXPECT_EQ(engine.Request("POST", "/api/login", R"({"token": "wrong"})").status, 403);
  const HttpReply login = engine.Request("POST", "/api/login", json{{"token", token}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = login.headers.find("Set-Cookie")->second;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find(token), std::string::npos) << "the cookie must not hold the token itself";
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(engine.Request("GET", "/api/messages", "", {{"Cookie", "other=1; " + pair}}).status, 200);
  ExpectStillServing(engine, token);
}

TEST(InboxBadInput, CommandLinesThatWouldOpenTheInboxUpAreRefused) {
  TempFile shortToken("short\n");
  TempFile goodToken("a-token-of-sufficient-length\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"every interface without --web-allow-remote", {"--web", "0.0.0.0:0"}, 2, "not a loopback address"},
      {"--web-allow-remote without a token", {"--web", "0.0.0.0:0", "--web-allow-remote"}, 2, "needs --web-token"},
      {"a token too short", {"--web", "127.0.0.1:0", "--web-token", shortToken.Path()}, 2, "16 to 4096 characters"},
      {"a token file that is not there",
       {"--web", "127.0.0.1:0", "--web-token", "/nonexistent/token"},
       2,
       "cannot read the token file"},
      {"inbox options without --web", {"--web-token", goodToken.Path()}, 2, "belongs to --web"},
      {"a malformed address", {"--web", "localhost"}, 2, "ADDRESS:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const EngineRun run = RunEngine(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(InboxBadInput, APortThatIsTakenIsReportedAndTheEngineDoesNotStart) {
  InboxEngine first;
  const EngineRun run = RunEngine({"--listen", "127.0.0.1:0", "--web", "127.0.0.1:" + std::to_string(first.WebPort())});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.WebPort())), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace tavro::test
