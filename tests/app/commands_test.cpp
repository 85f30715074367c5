// The command mechanism in process: argument extraction, dispatch of sync and
// async commands, and the byte-array result kind.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "app/commands.h"
#include "host/recording_platform.h"
#include "support/host_process_helpers.h"

namespace ostrel::testing {
namespace {

TEST(CommandArgs, RequiredTextByLowerCamelCaseKey) {
  // Both spellings are present, but only the lower camel case key is read; the extra "n" shows
  // that unrelated keys do no harm.
  const nlohmann::json args = {{"filePath", "/tmp/a.wav"}, {"file_path", "/tmp/b.wav"}, {"n", 5}};
  EXPECT_EQ(CommandArgs("read_tts_file", args).string("filePath"), "/tmp/a.wav");

  // Errors name the key and the command.
  for (const auto& [key, json] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"filePath", {{"file_path", "/tmp/b.wav"}}},  // snake case is not the key
           {"filePath", nlohmann::json::object()},
           {"filePath", {{"filePath", nullptr}}},
           {"filePath", {{"filePath", 5}}},
           {"filePath", {{"filePath", nlohmann::json::array({"/tmp/a"})}}},
       }) {
    auto value = CommandArgs("delete_tts_file", json).string(key);
    ASSERT_FALSE(value) << json.dump();
    // The error must name the key and the command, each in backticks.
    EXPECT_NE(value.error().find("`filePath`"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find("`delete_tts_file`"), std::string::npos) << value.error();
  }
}

TEST(CommandArgs, OptionalValuesAreAbsentWhenMissingOrNull) {
  // A null value counts as absent for optional arguments, just as a missing key does (checked next
  // with an empty object).
  const nlohmann::json args = {{"voice", nullptr}, {"speed", nullptr}};
  using Text = Result<std::optional<std::string>>;
  using Number = Result<std::optional<float>>;
  EXPECT_EQ(CommandArgs("generate_tts", args).optional_string("voice"), Text(std::nullopt));
  EXPECT_EQ(CommandArgs("generate_tts", args).optional_float("speed"), Number(std::nullopt));
  EXPECT_EQ(CommandArgs("generate_tts", nlohmann::json::object()).optional_float("speed"),
            Number(std::nullopt));
  EXPECT_EQ(CommandArgs("generate_tts", {{"voice", "af_heart"}}).optional_string("voice"),
            Text("af_heart"));

  struct Speed {
    nlohmann::json value;
    std::optional<float> expected;  // nullopt: an argument error
  };
  const std::vector<Speed> speeds = {
      {2, 2.0f},
      {1.1, 1.1f},
      {-0.5, -0.5f},
      {1e300, std::numeric_limits<float>::infinity()},
      {"fast", std::nullopt},
      {"1.0", std::nullopt},
      {true, std::nullopt},
      {nlohmann::json::array(), std::nullopt},
  };
  for (const Speed& s : speeds) {
    auto speed = CommandArgs("generate_tts", {{"speed", s.value}}).optional_float("speed");
    if (s.expected) {
      ASSERT_TRUE(speed) << s.value.dump();
      EXPECT_EQ(speed->value_or(0), *s.expected) << s.value.dump();
    } else {
      ASSERT_FALSE(speed) << s.value.dump();
      EXPECT_NE(speed.error().find("`speed`"), std::string::npos) << speed.error();
      EXPECT_NE(speed.error().find("`generate_tts`"), std::string::npos) << speed.error();
    }
  }
  // A value of the wrong type is an error, not an absent value.
  auto voice = CommandArgs("generate_tts", {{"voice", 3}}).optional_string("voice");
  ASSERT_FALSE(voice);
  EXPECT_NE(voice.error().find("`voice`"), std::string::npos) << voice.error();
}

TEST(CommandValue, BytesAreADistinctKindWhoseJsonIsAnArrayOfIntegers) {
  const CommandValue bytes(Bytes{0, 255, 7, 128});
  EXPECT_TRUE(bytes.is_bytes());
  // Each byte becomes one integer element, 0 to 255, in order.
  EXPECT_EQ(bytes.to_json().dump(), "[0,255,7,128]");
  EXPECT_EQ(CommandValue(Bytes{}).to_json().dump(), "[]");

  // A JSON array of small integers is still plain JSON: it is not bytes, and bytes() gives null
  // for it.
  const CommandValue array(nlohmann::ordered_json::array({0, 255}));
  EXPECT_FALSE(array.is_bytes());
  EXPECT_EQ(array.bytes(), nullptr);
  EXPECT_TRUE(CommandValue().to_json().is_null());
}

class Dispatch : public ::testing::Test {
 protected:
  // dir_ is declared before app_, so the temporary directory exists when its path is passed to the
  // platform here.
  Dispatch()
      : app_(std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, dir_.path())) {}

  // Dispatches and waits for the reply (which sync commands give at once).
  CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // The promise lets call() wait the same way for sync commands, which answer inside dispatch,
    // and async ones, which answer later from another thread.
    std::promise<CommandResult> answer;
    table_.dispatch(app_, name, std::move(args),
                    [&answer](CommandResult result) { answer.set_value(std::move(result)); });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  }

  TempDir dir_;
  App app_;
  CommandTable table_;
};

TEST_F(Dispatch, SyncCommandsAnswerBeforeDispatchReturnsOnTheCallingThread) {
  std::thread::id ran_on;
  table_.add_sync("echo", [&](const App&, const nlohmann::json& args) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return CommandValue(nlohmann::ordered_json(args));
  });
  // The flag is checked right after dispatch returns, which shows the callback ran inside
  // dispatch.
  bool answered = false;
  table_.dispatch(app_, "echo", {{"a", 1}}, [&](CommandResult result) {
    answered = true;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->to_json(), (nlohmann::ordered_json{{"a", 1}}));
  });
  EXPECT_TRUE(answered);
  // The sync command ran on the test's own thread.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Arguments that are not an object reach the command as an empty object.
  EXPECT_EQ(call("echo", "text")->to_json(), nlohmann::ordered_json::object());
}

TEST_F(Dispatch, UnknownNamesAndThrowingCommandsFailWithoutEndingTheProcess) {
  table_.add_sync("get_settings", [](const App&, const nlohmann::json&) -> CommandResult {
    return CommandValue();
  });
  table_.add_sync("throws", [](const App&, const nlohmann::json&) -> CommandResult {
    throw std::runtime_error("boom");
  });
  // The co_return after the throw is what makes the lambda a coroutine, so the exception is raised
  // inside the async task rather than at dispatch.
  table_.add_async("throws_async", [](App, nlohmann::json) -> boost::asio::awaitable<CommandResult> {
    throw std::runtime_error("async boom");
    co_return CommandValue();
  });
  // A change of case, a trailing newline and a prefix each fail to match, and the error must quote
  // the name as it was sent.
  for (const char* name : {"GET_SETTINGS", "get_settings\n", "get"}) {
    auto result = call(name);
    ASSERT_FALSE(result) << name;
    EXPECT_NE(result.error().find(name), std::string::npos) << result.error();
  }
  auto thrown = call("throws");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
  auto thrown_async = call("throws_async");
  ASSERT_FALSE(thrown_async);
  EXPECT_NE(thrown_async.error().find("async boom"), std::string::npos);
}

TEST_F(Dispatch, AsyncCommandsReturnAtOnceAndAnswerFromTheRuntime) {
  std::promise<void> release;
  // The shared_future is copied into the lambda, and the task blocks on it until release is set.
  std::shared_future<void> released = release.get_future().share();
  table_.add_async("slow", [released](App, nlohmann::json args) -> boost::asio::awaitable<CommandResult> {
    CommandArgs extracted("slow", args);
    auto text = extracted.string("text");
    if (!text) co_return fail(text.error());
    released.wait();
    co_return CommandValue(nlohmann::ordered_json(*text + "!"));
  });

  std::promise<std::pair<CommandResult, std::thread::id>> answer;
  table_.dispatch(app_, "slow", {{"text", "hi"}}, [&answer](CommandResult result) {
    answer.set_value({std::move(result), std::this_thread::get_id()});
  });
  auto future = answer.get_future();
  // Dispatch returned while the command still waits.
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  release.set_value();
  auto [result, thread] = future.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->to_json(), "hi!");
  // The answer came from a thread other than the test's.
  EXPECT_NE(thread, std::this_thread::get_id());

  // An extraction failure inside the task fails the call the same way.
  auto missing = call("slow");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`text`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ostrel::testing
