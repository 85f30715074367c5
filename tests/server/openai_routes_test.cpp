// The OpenAI-style routes under /v1/ on a server whose speech engine failed to
// start, seen by curl over HTTP/1.1 and HTTP/2: the lists, the error shape on
// every refusal, and speech refused with a status before any audio.
#include <gtest/gtest.h>

#include <set>

#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

// One server is shared by every test of this suite: SetUpTestSuite starts it once into the static
// host_ and port_, and TearDownTestSuite deletes it, so each test sees the same degraded server.
class OpenAiRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new ServerHost();
    port_ = free_port();
    host_->set_port(port_);
    // The mark is taken before start_server, so the wait for "Running" only considers output
    // written after that call.
    const std::size_t from = host_->mark();
    host_->call("start_server");
    host_->wait_status("Running", from);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The reply over each protocol; both must be the same.
  static HttpReply both(std::vector<std::string> args) {
    // The protocol flag takes the first slot, and the second request overwrites only that slot, so
    // both requests carry exactly the same remaining arguments.
    args.insert(args.begin(), "--http1.1");
    const HttpReply h1 = curl(args);
    args.front() = "--http2-prior-knowledge";
    const HttpReply h2 = curl(args);
    EXPECT_EQ(h1.protocol, "HTTP/1.1");
    EXPECT_EQ(h2.protocol, "HTTP/2");
    EXPECT_EQ(h1.status, h2.status);
    EXPECT_EQ(h1.body, h2.body);
    // Only these four headers must agree across the protocols; other headers are not compared.
    for (const char* name : {"content-type", "x-should-retry", "allow", "retry-after"})
      EXPECT_EQ(h1.header(name), h2.header(name)) << name;
    // The HTTP/1.1 reply is returned; after the checks above its status and body stand for both
    // protocols.
    return h1;
  }

  // An error answer in the shape OpenAI's SDKs parse.
  static json error_of(const HttpReply& reply) {
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // Parsing with exceptions turned off means a non-JSON body fails the check below instead of
    // throwing out of the test.
    const json body = json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error")) << reply.body;
    // An empty object lets callers index ["code"] or ["param"] without crashing; their own
    // expectations then fail.
    if (!body.is_object() || !body.contains("error")) return json::object();
    const json& error = body["error"];
    for (const char* field : {"message", "type", "param", "code"})
      EXPECT_TRUE(error.contains(field)) << field << " in " << reply.body;
    EXPECT_TRUE(error["message"].is_string());
    return error;
  }

  static json speech_error(const std::string& body, unsigned status,
                           const std::string& content_type = "application/json") {
    const HttpReply reply =
        both({"-X", "POST", "-H", "Content-Type: " + content_type, "-H",
              "Authorization: Bearer sk-local", "--data-binary", body, url("/v1/audio/speech")});
    // Every speech refusal must also say not to retry, whatever its status.
    EXPECT_EQ(reply.status, static_cast<int>(status)) << reply.body;
    EXPECT_EQ(reply.header("x-should-retry"), "false");
    return error_of(reply);
  }

  static inline ServerHost* host_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(OpenAiRoutes, ListModelsAndVoices) {
  const HttpReply models = both({url("/v1/models")});
  EXPECT_EQ(models.status, 200);
  EXPECT_EQ(models.header("content-type"), "application/json");
  const json list = json::parse(models.body);
  EXPECT_EQ(list["object"], "list");
  std::vector<std::string> ids;
  for (const auto& model : list["data"]) {
    ids.push_back(model["id"]);
    EXPECT_EQ(model["object"], "model");
    EXPECT_TRUE(model["created"].is_number_integer());
    EXPECT_EQ(model["owned_by"], "ostrel");
  }
  // The vector comparison is ordered, so the list must come in exactly this order, with kokoro
  // first.
  EXPECT_EQ(ids, (std::vector<std::string>{"kokoro", "tts-1", "tts-1-hd", "gpt-4o-mini-tts"}));

  const HttpReply one = both({url("/v1/models/tts-1-hd")});
  EXPECT_EQ(one.status, 200);
  // Index 2 is tts-1-hd in the order checked above, so the single-model route must return the very
  // same object as the list entry.
  EXPECT_EQ(json::parse(one.body), list["data"][2]);

  const HttpReply audio_models = both({url("/v1/audio/models")});
  EXPECT_EQ(audio_models.status, 200);
  EXPECT_EQ(json::parse(audio_models.body)["models"][0], json({{"id", "kokoro"}}));
  EXPECT_EQ(json::parse(audio_models.body)["models"].size(), 4u);

  const HttpReply voices = both({url("/v1/audio/voices")});
  EXPECT_EQ(voices.status, 200);
  const json voice_list = json::parse(voices.body)["voices"];
  std::map<std::string, json> by_id;
  for (const auto& voice : voice_list) by_id[voice["id"]] = voice;
  // 54 catalogue voices plus 9 OpenAI names; keying by id means a duplicate id would lower this
  // count.
  EXPECT_EQ(by_id.size(), 54u + 9u);
  EXPECT_EQ(
      by_id["af_heart"],
      json({{"id", "af_heart"}, {"name", "Heart"}, {"language", "en-US"}, {"gender", "female"}}));
  EXPECT_EQ(by_id["bm_george"]["language"], "en-GB");
  EXPECT_EQ(by_id["bm_george"]["gender"], "male");
  EXPECT_EQ(by_id["ef_dora"]["language"], "es");
  EXPECT_EQ(by_id["ff_siwis"]["language"], "fr");
  EXPECT_EQ(by_id["hm_omega"]["language"], "hi");
  EXPECT_EQ(by_id["if_sara"]["language"], "it");
  EXPECT_EQ(by_id["jm_kumo"]["language"], "ja");
  EXPECT_EQ(by_id["pf_dora"]["language"], "pt-BR");
  EXPECT_EQ(by_id["zm_yunxi"]["language"], "zh");
  // OpenAI's names carry the traits of the voice they mean.
  EXPECT_EQ(by_id["onyx"]["language"], "en-GB");
  EXPECT_EQ(by_id["onyx"]["gender"], "male");
  EXPECT_EQ(by_id["nova"]["gender"], "female");
}

TEST_F(OpenAiRoutes, UnknownPathsModelsAndMethodsAnswerInTheErrorShape) {
  const HttpReply missing_model = both({url("/v1/models/whisper-1")});
  EXPECT_EQ(missing_model.status, 404);
  EXPECT_EQ(error_of(missing_model)["code"], "model_not_found");
  EXPECT_EQ(missing_model.header("x-should-retry"), "false");

  // The bare, trailing-slash and empty-id forms are all 404; "/v1/models/" is not the list.
  for (const std::string path : {"/v1", "/v1/", "/v1/audio/transcriptions", "/v1/models/"}) {
    SCOPED_TRACE(path);
    const HttpReply reply = both({url(path)});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(error_of(reply)["type"], "invalid_request_error");
  }

  // Each case pairs a method the route refuses with the Allow value it must send.
  const struct {
    const char* method;
    const char* path;
    const char* allow;
  } wrong[] = {
      {"GET", "/v1/audio/speech", "POST"},      {"PUT", "/v1/audio/speech", "POST"},
      {"POST", "/v1/models", "GET,HEAD"},       {"DELETE", "/v1/models/kokoro", "GET,HEAD"},
      {"POST", "/v1/audio/voices", "GET,HEAD"}, {"PATCH", "/v1/audio/models", "GET,HEAD"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpReply reply = both({"-X", c.method, url(c.path)});
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.header("allow"), c.allow);
    // Called only for its checks on the error shape.
    error_of(reply);
  }
  // Outside /v1/ nothing changes: an unknown path is still an empty 404.
  const HttpReply outside = both({url("/v2/models")});
  EXPECT_EQ(outside.status, 404);
  // Unlike the JSON errors under /v1/, the body here is empty.
  EXPECT_EQ(outside.body, "");
}

TEST_F(OpenAiRoutes, SpeechRequestsAreCheckedBeforeTheEngine) {
  // The content type is checked first: a valid body sent as text/plain still gets 415, with a null
  // param since no field is at fault.
  EXPECT_EQ(speech_error(R"({"input":"Hi.","voice":"af_sky"})", 415, "text/plain")["param"],
            nullptr);
  EXPECT_EQ(speech_error("{not json", 400)["param"], nullptr);
  EXPECT_EQ(speech_error(R"({"input":"Hi.","voice":"af_nobody"})", 400)["param"], "voice");
  EXPECT_EQ(speech_error(R"({"input":"Hi.","voice":"alloy","speed":9})", 400)["param"], "speed");
  EXPECT_EQ(speech_error(R"({"model":"tts-2","input":"Hi.","voice":"alloy"})", 400)["param"],
            "model");

  // Larger than the body limit: refused without reading it all.
  testing::TempDir dir;
  testing::write_text_file(dir / "big.json", std::string(3 * 1024 * 1024, ' '));
  const HttpReply big = curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                              "@" + (dir / "big.json").string(), url("/v1/audio/speech")});
  // Sent once over curl's default protocol, with no Authorization header, and the refusal must
  // still use the error shape.
  EXPECT_EQ(big.status, 413);
  error_of(big);

  // A valid request to an engine that never came up: a status, not a cut body,
  // and no retry since the engine stays down.
  const json down = speech_error(R"({"model":"tts-1","input":"Hello.","voice":"alloy"})", 503);
  EXPECT_EQ(down["type"], "server_error");
}

}  // namespace
}  // namespace ostrel::test
