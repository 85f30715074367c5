// The optional API key on a running server, seen by curl over HTTP/1.1 and
// HTTP/2: which requests it guards, the refusal's shape per route, that a new
// or cleared key counts at once, and that no key or token reaches the logs.
#include <gtest/gtest.h>

#include <thread>

#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

struct Route {
  const char* name;
  std::vector<std::string> args;  // curl's method and body options
  std::string path;
  bool open;  // answered without a key
};

const std::vector<Route> kRoutes = {
    {"GET /", {}, "/", true},
    {"HEAD /", {"-I"}, "/", true},
    {"GET /status", {}, "/status", false},
    {"OPTIONS /generate",
     {"-X", "OPTIONS", "-H", "Origin: http://page.example", "-H",
      "Access-Control-Request-Method: POST"},
     "/generate",
     true},
    {"POST /generate",
     {"-H", "Content-Type: application/json", "--data", R"({"text":"Hello"})"},
     "/generate",
     false},
    {"GET /v1/models", {}, "/v1/models", false},
};

struct Credential {
  const char* name;
  std::optional<std::string> header;  // the Authorization value; none: no header
  bool matches_key;
};

// The wrong token is what another service's secret would look like.
const std::string kWrongToken = "sk-other-service-secret-4711";

std::vector<Credential> credentials(const std::string& key) {
  return {{"no header", std::nullopt, false},
          {"empty Bearer", "Bearer ", false},
          {"wrong token", "Bearer " + kWrongToken, false},
          {"right token", "Bearer " + key, true},
          {"right token, scheme in lower case", "bearer " + key, true},
          {"Basic", "Basic b3N0cmVsOg==", false},
          {"key without scheme", key, false}};
}

class ApiKey : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    host_.set_port(port_);
    const std::size_t from = host_.mark();
    host_.call("start_server");
    host_.wait_status("Running", from);
  }

  HttpReply request(const std::string& protocol, const Route& route,
                    const std::optional<std::string>& authorization) {
    std::vector<std::string> args{protocol};
    args.insert(args.end(), route.args.begin(), route.args.end());
    if (authorization) args.insert(args.end(), {"-H", "Authorization: " + *authorization});
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + route.path);
    return curl(args);
  }

  // Every route with every credential, on both protocols, against `key` (none:
  // no key set): refused exactly where a key is set, needed and not presented.
  void expect_table(const std::optional<std::string>& key) {
    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
      for (const auto& route : kRoutes) {
        for (const auto& credential : credentials(key.value_or("ostrel-unset"))) {
          SCOPED_TRACE(std::string(protocol) + " " + route.name + ", " + credential.name +
                       (key ? ", key set" : ", no key"));
          const HttpReply reply = request(protocol, route, credential.header);
          ASSERT_GT(reply.status, 0);
          const bool refused = key && !route.open && !credential.matches_key;
          if (!refused) {
            EXPECT_NE(reply.status, 401);
            EXPECT_EQ(reply.header("www-authenticate"), "");
            continue;
          }
          EXPECT_EQ(reply.status, 401);
          EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
          EXPECT_EQ(reply.header("content-type"), "application/json");
          EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
          const json body = json::parse(reply.body, nullptr, false);
          if (route.path.starts_with("/v1/")) {
            ASSERT_TRUE(body.contains("error") && body["error"].is_object()) << reply.body;
            EXPECT_EQ(body["error"]["type"], "authentication_error");
            EXPECT_EQ(body["error"]["code"], "invalid_api_key");
            EXPECT_TRUE(body["error"]["param"].is_null());
            EXPECT_TRUE(body["error"]["message"].is_string());
            EXPECT_EQ(reply.header("x-should-retry"), "false");
          } else {
            ASSERT_TRUE(body.is_object() && body.size() == 1) << reply.body;
            EXPECT_TRUE(body["error"].is_string()) << reply.body;
          }
          EXPECT_EQ(reply.body.find(kWrongToken), std::string::npos);
        }
      }
    }
  }

  ServerHost host_;
  std::uint16_t port_ = 0;
};

TEST_F(ApiKey, GuardsEveryRouteButPreflightAndHealthOnceSetAndAtOnce) {
  expect_table(std::nullopt);

  // Set while the server runs: the next request already needs it.
  const std::size_t generated_at = host_.mark();
  const json generated = host_.call("generate_api_key");
  ASSERT_TRUE(generated.contains("ok") && generated["ok"].is_string()) << generated;
  const std::string key = generated["ok"];
  EXPECT_EQ(host_.call("get_api_key")["ok"], key);
  expect_table(key);

  // Refusals are logged as such, in the request's own entries.
  bool refusal_logged = false, completion_logged = false;
  for (const auto& entry : host_.log_entries(generated_at)) {
    const std::string message = entry["message"];
    refusal_logged |= message == "Request refused: wrong API key";
    completion_logged |= message == "GET /status \u2192 401";
  }
  EXPECT_TRUE(refusal_logged);
  EXPECT_TRUE(completion_logged);

  // Cleared while the server runs: any Authorization header is ignored again.
  ASSERT_TRUE(host_.call("clear_api_key")["ok"].is_null());
  EXPECT_TRUE(host_.call("get_api_key")["ok"].is_null());
  expect_table(std::nullopt);

  // Neither the key nor a presented token is in the event log, its events or
  // the console.
  const std::string log = testing::read_text_file(host_.data_dir() / "logs" / "ostrel.log");
  ASSERT_NE(log.find("Request refused"), std::string::npos);
  for (const std::string& secret : {key, kWrongToken, std::string("b3N0cmVsOg")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    for (const auto& entry : host_.log_entries()) {
      EXPECT_EQ(entry.dump().find(secret), std::string::npos) << entry;
    }
    EXPECT_EQ(host_.stderr_text().find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace ostrel::test
