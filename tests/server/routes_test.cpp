// The HTTP API's routes, layers and refusals, seen by curl over HTTP/1.1 and
// HTTP/2 (prior knowledge), with the server's log entries.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

// The Vary value expected on the health answer and on preflight answers.
const std::string kVary = "origin, access-control-request-method, access-control-request-headers";
// The eleven voices /status reports as available; order matters, since the body is compared as
// text.
const json kVoices = {"af_heart",   "af_bella", "af_nicole",   "af_sarah",  "af_sky",  "am_adam",
                      "am_michael", "bf_emma",  "bf_isabella", "bm_george", "bm_lewis"};

// One degraded server (its warm-up fails) shared by the tests of this file.
class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new ServerHost();
    port_ = free_port();
    host_->set_port(port_);
    // A name the user allows besides this machine's own.
    const fs::path store = host_->data_dir() / "settings.json";
    json settings = json::parse(testing::read_text_file(store));
    settings["allowed_hosts"] = {"Ostrel.Example"};
    testing::write_text_file(store, settings.dump());
    const std::size_t from = host_->mark();
    host_->call("start_server");
    host_->wait_status("Running", from);
    // Scans the startup log for the warm-up failure and keeps only the cause, for the tests that
    // compare it.
    for (const auto& entry : host_->log_entries(from)) {
      const std::string message = entry["message"];
      if (message.starts_with("TTS initialization failed: ")) {
        // 27 is the length of "TTS initialization failed: ". Both that prefix and the fixed
        // closing sentence are cut off, so "TTS initialization failed: X. Server will run in
        // degraded mode." leaves "X". If no such entry exists, init_error_ stays empty and the
        // health test fails on that.
        init_error_ = message.substr(
            27, message.size() - 27 - std::string(". Server will run in degraded mode.").size());
      }
    }
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // The server logs a request's completion after it has answered, so a test
  // ends only once each request it made is logged as completed; otherwise
  // those entries would land among the next test's.
  void SetUp() override { test_start_ = host_->mark(); }
  void TearDown() override {
    // Polls every 10 ms for up to 30 s; if the counts never match, the test fails without aborting
    // the suite.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t received = 0, completed = 0;
      for (const auto& entry : host_->log_entries(test_start_)) {
        if (entry["category"] != "Api") continue;
        // Requests are counted by their "Request received" entry; completions are counted by the
        // arrow that every completion message carries, e.g. "GET / → 200".
        if (entry["details"] == "Request received") ++received;
        if (entry["message"].get<std::string>().find(" \u2192 ") != std::string::npos) ++completed;
      }
      if (received == completed) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "requests still not logged as completed";
  }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The "Api" log entries written since `from`, once `count` of them are there.
  static std::vector<json> api_entries(std::size_t from, std::size_t count) {
    std::size_t seen = 0;
    // Counts the "Api" log-entry events written since `from` until `count` have appeared, then
    // rereads the log. The returned list can hold more than `count` entries, so callers assert on
    // its size.
    host_->wait_for(
        [&](const json& line) {
          if (ServerHost::is_event(line, "log-entry") && line["payload"]["category"] == "Api")
            ++seen;
          return seen >= count;
        },
        from, 30s);
    std::vector<json> entries;
    for (const auto& entry : host_->log_entries(from)) {
      if (entry["category"] == "Api") entries.push_back(entry);
    }
    return entries;
  }

  static inline ServerHost* host_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::string init_error_;
  // Set per test in SetUp; the base from which TearDown and the refusal count read the log.
  std::size_t test_start_ = 0;
};

// Each protocol is a one-element argument list, so a test copies it and appends its own arguments.
const std::vector<std::vector<std::string>> kProtocols = {{"--http1.1"},
                                                          {"--http2-prior-knowledge"}};

TEST_F(Routes, HealthAndStatusReportTheDegradedWarmUp) {
  // Without the stored warm-up error, the tts_error comparison below would check against an empty
  // string.
  ASSERT_FALSE(init_error_.empty());
  for (const auto& protocol : kProtocols) {
    SCOPED_TRACE(protocol[0]);
    auto args = protocol;
    args.push_back(url("/?probe=1"));
    const HttpReply health = curl(args);
    EXPECT_EQ(health.protocol, protocol[0] == "--http1.1" ? "HTTP/1.1" : "HTTP/2");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.header("content-type"), "application/json");
    EXPECT_EQ(health.header("access-control-allow-origin"), "*");
    EXPECT_EQ(health.header("vary"), kVary);
    EXPECT_EQ(health.body, R"({"status":"degraded","version":"0.1.0"})");

    args.back() = url("/status");
    const HttpReply status = curl(args);
    EXPECT_EQ(status.status, 200);
    // ordered_json keeps insertion order, so the dump below fixes the key order and compact
    // spacing; the server's body must match it byte for byte.
    const nlohmann::ordered_json expected = {
        {"status", "degraded"},
        {"version", "0.1.0"},
        {"tts_initialized", false},
        {"tts_error", init_error_},
        {"available_voices", kVoices},
        {"wyoming",
         {{"running", false}, {"host", nullptr}, {"port", nullptr}, {"discovery", false}}}};
    EXPECT_EQ(status.body, expected.dump());
  }
}

// A page whose own name was made to point at this machine (DNS rebinding)
// must not be served; names that mean this machine are.
TEST_F(Routes, OnlyRequestsForThisMachinesNamesAreServed) {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if it is cut.
  char machine[256] = {};
  ::gethostname(machine, sizeof machine - 1);
  const std::string port = std::to_string(port_);
  // Served: loopback forms, a trailing dot, any case, subdomains of localhost, an IP literal, the
  // machine's name and the user's name. Refused: names that only begin with or contain one of
  // these, and a malformed IPv6 literal.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost.", true},
      {"ui.localhost:" + port, true},
      {"[::1]:" + port, true},
      {"10.1.2.3", true},
      {machine, true},
      {std::string(machine) + ":" + port, true},
      {"ostrel.example:" + port, true},  // the user's own addition
      {"evil.example:" + port, false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example:" + port, false},
      {"ostrel.example.evil.example", false},
      {std::string(machine) + ".evil.example", false},
      {"[::1", false},
  };
  for (const auto& protocol : kProtocols) {
    for (const auto& [host, served] : hosts) {
      SCOPED_TRACE(protocol[0] + " " + host);
      auto args = protocol;
      args.insert(args.end(), {"-H", "Host: " + host, url("/status")});
      const HttpReply reply = curl(args);
      EXPECT_EQ(reply.status, served ? 200 : 421);
    }
  }
  // An empty or missing name in HTTP/1.1, and two names, are not this machine.
  for (const std::string fields : {"Host: \r\n", "", "Host: localhost\r\nHost: evil.example\r\n"}) {
    SCOPED_TRACE(fields);
    const std::string reply =
        raw_exchange(port_, "GET /status HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 421 ")) << reply;
  }
  // Each refusal is logged (and no entry trails into the next test).
  std::size_t refusals = 3;
  for (const auto& [host, served] : hosts) refusals += served ? 0 : kProtocols.size();
  std::size_t seen = 0;
  host_->wait_for(
      [&](const json& line) {
        if (ServerHost::is_event(line, "log-entry") &&
            line["payload"]["message"] == "Request refused: host name not allowed")
          ++seen;
        return seen == refusals;
      },
      test_start_);
}

TEST_F(Routes, HeadAnswersLikeGetWithoutABody) {
  const std::string get =
      raw_exchange(port_, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string head =
      raw_exchange(port_, "HEAD /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_NE(get.find("\r\n\r\n"), std::string::npos);
  // The same status line and headers (content length included), and nothing after them.
  EXPECT_EQ(head, get.substr(0, get.find("\r\n\r\n") + 4));
  // Header names are case-insensitive; the length is that of the GET body.
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Since head equals GET's header part, the size difference is GET's body length, and
  // Content-Length must report it.
  EXPECT_NE(lower.find("\r\ncontent-length: " + std::to_string(get.size() - head.size()) + "\r\n"),
            std::string::npos)
      << head;

  // -I sends HEAD to "/", so the length is that of the 39-byte health body
  // {"status":"degraded","version":"0.1.0"}.
  const HttpReply h2 = curl({"--http2-prior-knowledge", "-I", url("/")});
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(h2.header("content-length"), "39");
  EXPECT_EQ(h2.header("content-type"), "application/json");
}

// Whether a connection stays open after an answer follows the request's HTTP
// version and its Connection header, and the answer says so only where the
// version's default does not. Each case sends two requests at once; the server
// closes after the last answer it gives.
TEST_F(Routes, ConnectionsStayOpenExactlyWhenTheClientAsks) {
  struct Case {
    std::string name;
    std::string requests;
    std::vector<std::string> connection_headers;  // per answer, "" = none
  };
  const std::string v10 = "GET / HTTP/1.0\r\n\r\n";
  const std::string v10_keep = "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  const std::string v11 = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string v11_close = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The expected header list has one entry per answer, so its length also checks how many answers
  // arrive. For example, 1.0 without keep-alive closes after the first answer, so the second
  // request gets none.
  const std::vector<Case> cases = {
      {"1.0 closes by default", v10 + v10, {""}},
      {"1.0 kept alive on request", v10_keep + v10, {"keep-alive", ""}},
      {"1.1 stays open by default", v11 + v11_close, {"", "close"}},
      {"1.1 closes on request", v11_close + v11, {"close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string received = raw_exchange(port_, c.requests);
    std::vector<std::string> headers;
    for (std::size_t at = received.find("HTTP/1."); at != std::string::npos;
         at = received.find("HTTP/1.", at + 1)) {
      const std::string head = received.substr(at, received.find("\r\n\r\n", at) - at);
      // The answer's version follows the request's: any 1.0 request makes every answer 1.0.
      EXPECT_TRUE(head.starts_with(c.requests.find("HTTP/1.0") == std::string::npos
                                       ? "HTTP/1.1 200 OK\r\n"
                                       : "HTTP/1.0 200 OK\r\n"))
          << head;
      const auto field = head.find("\r\nConnection: ");
      headers.push_back(field == std::string::npos
                            ? ""
                            : head.substr(field + 14, head.find("\r\n", field + 2) - field - 14));
    }
    EXPECT_EQ(headers, c.connection_headers) << received;
  }
}

struct RouteCase {
  std::string method;
  std::string path;
  int status;
  std::string allow;  // expected Allow header ("" = none)
};

TEST_F(Routes, UnknownPathsAndWrongMethodsGetEmptyAnswersAndWarnings) {
  // An existing path with a wrong method gets 405 and an Allow header; a trailing slash or an
  // unknown path gets 404 with none.
  const std::vector<RouteCase> cases = {
      {"GET", "/generate", 405, "POST"},    {"DELETE", "/", 405, "GET,HEAD"},
      {"POST", "/status", 405, "GET,HEAD"}, {"GET", "/status/", 404, ""},
      {"GET", "/nothing?x=1", 404, ""},     {"PATCH", "/elsewhere", 404, ""},
  };
  for (const auto& protocol : kProtocols) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol[0] + " " + c.method + " " + c.path);
      const std::size_t from = host_->mark();
      auto args = protocol;
      args.insert(args.end(), {"-X", c.method, url(c.path)});
      const HttpReply reply = curl(args);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_TRUE(reply.body.empty());
      EXPECT_EQ(reply.header("allow"), c.allow);
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      const auto entries = api_entries(from, 2);
      ASSERT_EQ(entries.size(), 2u);
      // The logged label drops the query string, so "/nothing?x=1" logs as "GET /nothing".
      const std::string label = c.method + " " + c.path.substr(0, c.path.find('?'));
      EXPECT_EQ(entries[0]["message"], label);
      EXPECT_EQ(entries[0]["details"], "Request received");
      EXPECT_EQ(entries[1]["message"], label + " \u2192 " + std::to_string(c.status));
      // A 4xx completion is logged at Warning level.
      EXPECT_EQ(entries[1]["level"], "Warning");
      EXPECT_TRUE(entries[1]["details"].get<std::string>().starts_with("Completed in "));
    }
  }
}

TEST_F(Routes, PreflightIsAnsweredDirectlyAndNeverLogged) {
  for (const auto& protocol : kProtocols) {
    for (const std::string path : {"/generate", "/no/such/path"}) {
      SCOPED_TRACE(protocol[0] + " " + path);
      const std::size_t from = host_->mark();
      auto args = protocol;
      args.insert(args.end(), {"-X", "OPTIONS", "-H", "Origin: http://example.test", "-H",
                               "Access-Control-Request-Method: POST", "-H",
                               "Access-Control-Request-Headers: content-type", url(path)});
      const HttpReply reply = curl(args);
      EXPECT_EQ(reply.status, 200);
      EXPECT_TRUE(reply.body.empty());
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      EXPECT_EQ(reply.header("access-control-allow-methods"), "*");
      EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
      EXPECT_EQ(reply.header("vary"), kVary);
      // An empty value means the header is absent: no credentials and no max-age are offered.
      EXPECT_EQ(reply.header("access-control-allow-credentials"), "");
      EXPECT_EQ(reply.header("access-control-max-age"), "");
      // A request after it is the first thing logged.
      curl({url("/")});
      const auto entries = api_entries(from, 1);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries[0]["message"], "GET /");
    }
  }
}

struct BodyCase {
  std::string name;
  std::vector<std::string> headers;
  std::string body;
  int status;
  std::string body_start;  // the answer begins with this
};

TEST_F(Routes, GenerateRefusesBodiesBeforeTheHandler) {
  const std::string json_type = "Content-Type: application/json";
  // The cases reach the layers in turn: content type gives 415, JSON syntax 400, shape 422 (the
  // array form takes three elements, so two or four fail) and size 413 (2 MiB plus two quotes). An
  // empty "Content-Type:" makes curl drop the header.
  const std::vector<BodyCase> cases = {
      {"no content type",
       {"Content-Type:"},
       R"({"text":"hi"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain",
       {"Content-Type: text/plain"},
       R"({"text":"hi"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"application/jsonx",
       {"Content-Type: application/jsonx"},
       R"({"text":"hi"})",
       415,
       "Expected request"},
      {"not json", {json_type}, "{text: hi}", 400, "Failed to parse the request body as JSON: "},
      {"empty body", {json_type}, "", 400, "Failed to parse the request body as JSON: "},
      {"trailing bytes",
       {json_type},
       R"({"text":"hi"} x)",
       400,
       "Failed to parse the request body as JSON: "},
      {"invalid UTF-8 in a string",
       {json_type},
       "{\"text\":\"\xC3\x28\"}",
       400,
       "Failed to parse the request body as JSON: "},
      {"speed as text",
       {json_type},
       R"({"text":"hi","speed":"fast"})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"top-level null",
       {json_type},
       "null",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"array of two",
       {json_type},
       R"(["hi",null])",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"array of four",
       {json_type},
       R"(["hi",null,1,2])",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"voice as number",
       {json_type},
       R"({"text":"hi","voice":3})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"text twice",
       {json_type},
       R"({"text":"a","text":"b"})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"over 2 MiB",
       {json_type},
       "\"" + std::string(2 * 1024 * 1024, 'a') + "\"",
       413,
       "Failed to buffer the request body: "},
  };
  testing::TempDir dir;
  for (const auto& protocol : kProtocols) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol[0] + " " + c.name);
      const fs::path body = dir / "body";
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before curl reads it; sending from a file passes invalid UTF-8 and the 2 MiB body
      // unchanged.
      std::ofstream(body, std::ios::binary) << c.body;
      const std::size_t from = host_->mark();
      auto args = protocol;
      for (const auto& header : c.headers) args.insert(args.end(), {"-H", header});
      args.insert(args.end(), {"--data-binary", "@" + body.string(), url("/generate")});
      const HttpReply reply = curl(args);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body.substr(0, 200);
      EXPECT_TRUE(reply.header("content-type").starts_with("text/plain"));
      const auto entries = api_entries(from, 2);
      // Only the received and completion entries appear; the handler never runs.
      ASSERT_EQ(entries.size(), 2u) << "a refused body is logged by the request layer only";
      EXPECT_EQ(entries[1]["message"], "POST /generate \u2192 " + std::to_string(c.status));
    }
  }
}

TEST_F(Routes, GenerateAcceptsJsonTypesWithSuffixesAndParameters) {
  for (const std::string type :
       {"application/json; charset=utf-8", "application/vnd.api+json", "Application/JSON"}) {
    SCOPED_TRACE(type);
    const HttpReply reply =
        curl({"-H", "Content-Type: " + type, "--data-binary", "{}", url("/generate")});
    // "Text is required" can only come from the handler, so each of these types passed the
    // content-type check.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Text is required"})");
  }
}

TEST_F(Routes, GenerateWithoutTextIsRefusedWithAWarning) {
  // Whitespace-only text counts as missing, including U+2003, a newline and U+3000, as do null
  // text and the array form with a null voice and speed.
  for (const std::string body : {"{}", R"({"text":"   "})", R"({"text":null,"voice":"af_sky"})",
                                 "[\"\\u2003\\n\",null,null]", R"({"text":"\u3000"})"}) {
    SCOPED_TRACE(body);
    const std::size_t from = host_->mark();
    const HttpReply reply =
        curl({"-H", "Content-Type: application/json", "--data-binary", body, url("/generate")});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"({"error":"Text is required"})");
    // The entries are received, the handler's warning and the completion.
    const auto entries = api_entries(from, 3);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1]["message"], "TTS generation failed: No text provided");
    EXPECT_EQ(entries[1]["level"], "Warning");
    EXPECT_EQ(entries[2]["message"], "POST /generate \u2192 400");
  }
}

struct PreviewCase {
  std::string name;
  std::string request;  // JSON body
  std::string details;  // expected details of "TTS generation requested"
};

// In degraded mode every generation fails at once with the stored error.
TEST_F(Routes, GenerateInDegradedModeFailsWithTheStoredErrorAndLogsThePreview) {
  // The preview keeps at most 50 bytes of text and marks a cut with "...".
  const std::string ascii120(120, 'x');
  // 49 ASCII bytes, then "é" (2 bytes) straddles byte 50.
  const std::string straddling = std::string(49, 'a') + "\xC3\xA9" + "tail";
  // Speeds are printed as floats, so 1 logs as 1.0. An empty voice is not refused like the unknown
  // voices of the next test; it reaches the engine error.
  const std::vector<PreviewCase> cases = {
      {"short text, nothing else", R"({"text":"Hello"})",
       "text: \"Hello\", voice: None, speed: None"},
      {"voice and whole speed", R"({"text":"Hi","voice":"bf_emma","speed":1})",
       "text: \"Hi\", voice: Some(\"bf_emma\"), speed: Some(1.0)"},
      {"array form", R"(["Hi","af_sky",1.25])",
       "text: \"Hi\", voice: Some(\"af_sky\"), speed: Some(1.25)"},
      {"empty voice", R"({"text":"Hi","voice":""})",
       "text: \"Hi\", voice: Some(\"\"), speed: None"},
      {"a voice the window offers, slowest and fastest speeds",
       R"({"text":"Hi","voice":"zm_yunxi","speed":0.25})",
       "text: \"Hi\", voice: Some(\"zm_yunxi\"), speed: Some(0.25)"},
      {"fastest speed", R"({"text":"Hi","speed":4})",
       "text: \"Hi\", voice: None, speed: Some(4.0)"},
      {"120 ASCII characters", json({{"text", ascii120}}).dump(),
       "text: \"" + ascii120.substr(0, 50) + "...\", voice: None, speed: None"},
      {"cut inside a character", json({{"text", straddling}}).dump(),
       "text: \"" + std::string(49, 'a') + "...\", voice: None, speed: None"},
  };
  for (const auto& protocol : kProtocols) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol[0] + " " + c.name);
      const std::size_t from = host_->mark();
      auto args = protocol;
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", c.request,
                               url("/generate")});
      const HttpReply reply = curl(args);
      EXPECT_EQ(reply.status, 500);
      // Every case yields the same 500 body, built from the warm-up error the suite stored.
      const std::string error = "Python TTS not initialized: " + init_error_;
      EXPECT_EQ(reply.body, json({{"error", "Failed to generate audio: " + error}}).dump());
      // The entries are received, the request with its preview, the failure at Error level and the
      // completion at Error level.
      const auto entries = api_entries(from, 4);
      ASSERT_EQ(entries.size(), 4u);
      EXPECT_EQ(entries[1]["message"], "TTS generation requested");
      EXPECT_EQ(entries[1]["details"], c.details);
      EXPECT_EQ(entries[2]["message"], "TTS generation failed: " + error);
      EXPECT_EQ(entries[2]["level"], "Error");
      EXPECT_EQ(entries[3]["message"], "POST /generate \u2192 500");
      EXPECT_EQ(entries[3]["level"], "Error");
    }
  }
}

struct RefusalCase {
  std::string name;
  std::string request;  // JSON body
  std::string details;  // of "TTS generation requested"
  std::string error;    // the answer's "error"
};

// Voices outside the engine's catalogue and speeds outside the usable range
// are refused before any synthesis, even when synthesis would fail anyway.
TEST_F(Routes, GenerateRefusesUnknownVoicesAndUnusableSpeeds) {
  std::string voices;
  for (const auto& voice :
       {"af_heart",  "af_alloy",    "af_aoede",  "af_bella",   "af_jessica",  "af_kore",
        "af_nicole", "af_nova",     "af_river",  "af_sarah",   "af_sky",      "am_adam",
        "am_echo",   "am_eric",     "am_fenrir", "am_liam",    "am_michael",  "am_onyx",
        "am_puck",   "am_santa",    "bf_alice",  "bf_emma",    "bf_isabella", "bf_lily",
        "bm_daniel", "bm_fable",    "bm_george", "bm_lewis",   "jf_alpha",    "jf_gongitsune",
        "jf_nezumi", "jf_tebukuro", "jm_kumo",   "zf_xiaobei", "zf_xiaoni",   "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",  "zm_yunxia",  "zm_yunyang",  "ef_dora",
        "em_alex",   "em_santa",    "ff_siwis",  "hf_alpha",   "hf_beta",     "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola", "pf_dora",    "pm_alex",     "pm_santa"}) {
    // Builds " v1, v2, …" with one leading space, so it follows "known voices:" directly.
    voices += voices.empty() ? std::string(" ") + voice : std::string(", ") + voice;
  }
  // Escaped characters stay escaped in both the log and the error. Matching is case-sensitive.
  // 1e39 is beyond the largest float, so it parses as inf and is refused like the other speeds
  // outside 0.25 to 4.
  const std::vector<RefusalCase> cases = {
      {"a path to a voice file", R"({"text":"Hi","voice":"/tmp/evil.pt"})",
       "text: \"Hi\", voice: Some(\"/tmp/evil.pt\"), speed: None",
       "Unknown voice \"/tmp/evil.pt\"; known voices:" + voices},
      {"escaped characters in the voice", R"({"text":"Hi","voice":"a\"b\n"})",
       "text: \"Hi\", voice: Some(\"a\\\"b\\n\"), speed: None",
       "Unknown voice \"a\\\"b\\n\"; known voices:" + voices},
      {"a catalogue voice in another case", R"(["Hi","AF_HEART",null])",
       "text: \"Hi\", voice: Some(\"AF_HEART\"), speed: None",
       "Unknown voice \"AF_HEART\"; known voices:" + voices},
      {"zero speed", R"({"text":"Hi","speed":0})", "text: \"Hi\", voice: None, speed: Some(0.0)",
       "Speed must be between 0.25 and 4, got 0"},
      {"tiny speed", R"({"text":"Hi","speed":1e-30})",
       "text: \"Hi\", voice: None, speed: Some(0.000000000000000000000000000001)",
       "Speed must be between 0.25 and 4, got 0.000000000000000000000000000001"},
      {"negative speed", R"({"text":"Hi","speed":-1})",
       "text: \"Hi\", voice: None, speed: Some(-1.0)", "Speed must be between 0.25 and 4, got -1"},
      {"speed too large for a float", R"({"text":"Hi","speed":1e39})",
       "text: \"Hi\", voice: None, speed: Some(inf)", "Speed must be between 0.25 and 4, got inf"},
  };
  for (const auto& protocol : kProtocols) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol[0] + " " + c.name);
      const std::size_t from = host_->mark();
      auto args = protocol;
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", c.request,
                               url("/generate")});
      const HttpReply reply = curl(args);
      // 422 at Warning level, unlike the 500 at Error level in degraded generation, which shows
      // these checks run before the engine is called.
      EXPECT_EQ(reply.status, 422);
      EXPECT_EQ(reply.header("content-type"), "application/json");
      EXPECT_EQ(reply.body, json({{"error", c.error}}).dump());
      const auto entries = api_entries(from, 4);
      ASSERT_EQ(entries.size(), 4u);
      EXPECT_EQ(entries[1]["details"], c.details);
      EXPECT_EQ(entries[2]["message"], "TTS generation failed: " + c.error);
      EXPECT_EQ(entries[2]["level"], "Warning");
      EXPECT_EQ(entries[3]["message"], "POST /generate \u2192 422");
    }
  }
}

}  // namespace
}  // namespace ostrel::test
