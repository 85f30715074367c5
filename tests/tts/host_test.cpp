// The speech commands through the real headless host: initialisation with a
// prepared environment and the stand-in model, generation, the audio library,
// and a bootstrap that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "support/host_process_helpers.h"
#include "support/speech_env_helpers.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::vector<std::string> log_lines(const HostProcess& host, std::size_t from = 0) {
  std::vector<std::string> out;
  for (const auto& entry : host.events("log-entry", from)) {
    out.push_back(entry.value("level", "") + " " + entry.value("message", ""));
  }
  return out;
}

// Writes the script and sets mode 0755 so the host can start the file as its Python interpreter.
void make_executable(const fs::path& file, std::string_view script) {
  write_text_file(file, script);
  ::chmod(file.c_str(), 0755);
}

// Sends the host a fixed interpreter path and gives PYTHONHOME and PYTHONPATH no value. Only tests
// that want a working bootstrap use it.
HostOptions prepared_host(const TempDir& data) {
  return HostOptions{.data_home = data.path(),
                     .env = {{"OSTREL_PYTHON_BIN", "/usr/bin/python3.11"},
                             {"PYTHONHOME", std::nullopt},
                             {"PYTHONPATH", std::nullopt}}};
}

TEST(TtsHost, PreparedEnvironmentInitialisesOnceAndGeneratesSavedSpeech) {
  TempDir data;
  prepare_speaking_environment(data / "com.ostrel.tts");
  HostProcess host(prepared_host(data));

  // Both commands are sent before either reply is awaited, so the second arrives while the first
  // is still running. The phase events below appear once, but each command logs its own start and
  // success, hence the counts of 2.
  const int first = host.send_command("initialize_tts");
  const int second = host.send_command("initialize_tts");
  // The long timeouts cover installing dependencies and loading the model on the first
  // initialisation.
  HostReply a = host.wait_reply(first, 120s);
  HostReply b = host.wait_reply(second, 120s);
  ASSERT_TRUE(a.ok) << a.describe() << "\n" << host.stderr_text();
  ASSERT_TRUE(b.ok) << b.describe();
  EXPECT_EQ(*a.ok, nullptr);
  EXPECT_THAT(host.events("tts-init-phase"),
              ElementsAre("InstallingDependencies", "InitializingPipeline", "Ready"));
  const auto logs = log_lines(host);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Info Initializing TTS pipeline..."), 2);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Info TTS pipeline initialized successfully"), 2);
  // The raw reply text is compared, which pins the key order and the id. The two initialise
  // commands took ids 1 and 2, so this third command is id 3.
  EXPECT_EQ(host.call("get_tts_status").text, R"({"id":3,"ok":true})");

  // Python's own prints stay off the protocol.
  EXPECT_TRUE(host.wait_stderr("Pipeline initialized!"));
  // The check-mark text is matched byte for byte. Any change to the interpreter's print breaks
  // this wait.
  EXPECT_TRUE(host.wait_stderr("✅ Python TTS pipeline initialized successfully!"));

  // The request gives only text. The voice and speed seen in the listing below are filled in by
  // the host.
  HostReply made = host.call("generate_tts", {{"text", "Hello from the headless host."}}, 120s);
  ASSERT_TRUE(made.ok) << made.describe() << "\n" << host.stderr_text();
  const std::string path = made.ok->get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), data / "com.ostrel.tts" / "tts");
  HostReply bytes = host.call("read_tts_file", {{"filePath", path}});
  ASSERT_TRUE(bytes.ok) << bytes.describe();
  std::string wav;
  // read_tts_file answers with a JSON array of byte values. Each number is turned back into one
  // char, so a 10-byte file gives 10 numbers.
  for (const auto& byte : *bytes.ok) wav += static_cast<char>(byte.get<int>());
  // 44 bytes is the size of a canonical WAV header. Anything longer holds at least some sample
  // data.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // In the standard WAV fmt chunk, offset 22 is the channel count, 24 the sample rate and 34 the
  // bits per sample, all little-endian.
  EXPECT_EQ(wav.substr(22, 2), std::string("\x01\x00", 2)) << "mono";
  EXPECT_EQ(wav.substr(24, 4), std::string("\xc0\x5d\x00\x00", 4)) << "24000 Hz";
  EXPECT_EQ(wav.substr(34, 2), std::string("\x10\x00", 2)) << "16-bit";

  HostReply listed = host.call("list_tts_files");
  ASSERT_TRUE(listed.ok) << listed.describe();
  // Only the clip is listed; its .json sidecar beside it is not an entry of its own.
  ASSERT_EQ(listed.ok->size(), 1u);
  const auto& clip = (*listed.ok)[0];
  EXPECT_EQ(clip["file_path"], path);
  EXPECT_EQ(clip["file_size"], wav.size());
  EXPECT_EQ(clip["metadata"]["text"], "Hello from the headless host.");
  EXPECT_EQ(clip["metadata"]["voice"], "af_heart");
  EXPECT_EQ(clip["metadata"]["speed"], 1.0);

  // The mark is taken before the delete, so the log check below sees only that command's entries.
  const std::size_t before_delete = host.mark();
  HostReply deleted = host.call("delete_tts_file", {{"filePath", path}});
  // The id is read back from the reply itself, so this check holds however many commands ran
  // before. Success is a null ok.
  EXPECT_EQ(deleted.text, R"({"id":)" + std::to_string(deleted.line["id"].get<int>()) + R"(,"ok":null})");
  EXPECT_FALSE(fs::exists(path));
  // The sidecar shares the clip's stem, so deleting the clip must also remove the .json beside it.
  EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("json")));
  EXPECT_THAT(log_lines(host, before_delete),
              ElementsAre("Info Deleting TTS file: " + path, "Info TTS file deleted successfully"));
  EXPECT_TRUE(host.call("list_tts_files").ok->empty());
  EXPECT_EQ(host.finish(), 0);
}

TEST(TtsHost, FailedBootstrapIsFinalAndSendsNoMoreEvents) {
  TempDir data;
  TempDir tools;
  // The fake interpreter only prints 3.9, so the version check fails before any dependency is
  // installed.
  make_executable(tools / "python3", "#!/bin/sh\necho 3.9\n");
  HostProcess host({.data_home = data.path(),
                    .env = {{"OSTREL_PYTHON_BIN", (tools / "python3").string()}}});

  const int first = host.send_command("initialize_tts");
  const int second = host.send_command("initialize_tts");
  HostReply a = host.wait_reply(first);
  HostReply b = host.wait_reply(second);
  ASSERT_TRUE(a.error) << a.describe();
  const std::string error = *a.error;
  EXPECT_EQ(error, "Python 3.11 required, found 3.9 at \"" + (tools / "python3").string() + "\"");
  EXPECT_EQ(b.error, error);
  // Only the first phase is ever announced; the failure ends initialisation before "Ready".
  EXPECT_THAT(host.events("tts-init-phase"), ElementsAre("InstallingDependencies"));
  // Status after a failure is a plain false, not an error.
  EXPECT_EQ(host.call("get_tts_status").ok, false);

  const std::size_t later = host.mark();
  // A further initialise returns the stored error at once. No new phase events follow (checked
  // below), so nothing is retried.
  EXPECT_EQ(host.call("initialize_tts").error, error);
  HostReply generated = host.call("generate_tts", {{"text", "Hello"}, {"voice", "af_bella"}});
  EXPECT_EQ(generated.error, "Python TTS not initialized: " + error);
  EXPECT_TRUE(host.events("tts-init-phase", later).empty());
  // The request log shows the given voice as Some("af_bella") and the absent speed as None.
  // text_len=5 is the length of "Hello".
  EXPECT_THAT(log_lines(host, later),
              ElementsAre("Info Initializing TTS pipeline...", "Error TTS initialization failed: " + error,
                          "Info TTS generation requested: voice=Some(\"af_bella\"), speed=None, text_len=5",
                          "Error TTS generation failed: Python TTS not initialized: " + error));
  EXPECT_EQ(host.finish(), 0);
}

TEST(TtsHost, LibraryCommandsTakeAnyPathAndReportFailures) {
  TempDir data;
  TempDir elsewhere;
  HostProcess host({.data_home = data.path()});
  // On a fresh data home the storage directory sits under com.ostrel.tts and the list is an empty
  // JSON array, not null.
  EXPECT_EQ(host.call("get_tts_storage_dir").ok, (data / "com.ostrel.tts" / "tts").string());
  EXPECT_EQ(host.call("list_tts_files").ok, nlohmann::json::array());

  write_text_file(elsewhere / "ten.bin", "0123456789");
  // The ten characters come back as their byte values 48 through 57.
  EXPECT_EQ(host.call("read_tts_file", {{"filePath", (elsewhere / "ten.bin").string()}}).ok,
            nlohmann::json({48, 49, 50, 51, 52, 53, 54, 55, 56, 57}));
  EXPECT_EQ(host.call("read_tts_file", {{"filePath", (elsewhere / "none.wav").string()}}).error,
            "Failed to read TTS file: No such file or directory (os error 2)");

  fs::create_directory(elsewhere / "dir.wav");
  const std::size_t from = host.mark();
  const std::string dir_path = (elsewhere / "dir.wav").string();
  EXPECT_EQ(host.call("delete_tts_file", {{"filePath", dir_path}}).error,
            "Failed to delete TTS file: Is a directory (os error 21)");
  EXPECT_THAT(log_lines(host, from),
              ElementsAre("Info Deleting TTS file: " + dir_path,
                          "Error Failed to delete TTS file: Failed to delete TTS file: Is a directory "
                          "(os error 21)"));
  EXPECT_TRUE(fs::is_directory(elsewhere / "dir.wav"));
  // The argument key must be the camelCase "filePath". The snake_case spelling is rejected with an
  // error that names the expected key.
  HostReply wrong_key = host.call("delete_tts_file", {{"file_path", dir_path}});
  ASSERT_TRUE(wrong_key.error);
  EXPECT_THAT(*wrong_key.error, ::testing::HasSubstr("filePath"));
  EXPECT_EQ(host.finish(), 0);
}

// Entries that are not what their names say: a huge or deeply nested sidecar,
// a FIFO named like a sidecar or a clip, a path with a NUL inside. Each one
// fails alone, at once, and touches nothing else.
TEST(TtsHost, FilesThatAreNotWhatTheySeemFailAloneWithoutBlocking) {
  TempDir data;
  const fs::path tts = data / "com.ostrel.tts" / "tts";
  const std::string good_sidecar = R"({"text":"hi","voice":"af_heart","speed":1.0,"created_at":5})";
  for (const char* stem : {"good", "huge", "fifo", "deep"}) write_text_file(tts / (std::string(stem) + ".wav"), "RIFF");
  write_text_file(tts / "good.json", good_sidecar);
  {
    // Sparse: claims a terabyte, takes no room.
    write_text_file(tts / "huge.json", good_sidecar);
    // Growing the file to 1 << 40 bytes makes it sparse: it claims a terabyte but uses no disk.
    // The host must refuse it by size rather than read it.
    fs::resize_file(tts / "huge.json", std::uintmax_t{1} << 40);
  }
  // Opening a FIFO for reading waits for a writer. The host must check the file type first, or
  // listing would hang.
  ASSERT_EQ(::mkfifo((tts / "fifo.json").c_str(), 0644), 0);
  // 100,000 nested brackets inside an otherwise valid sidecar. The host still exits 0 at the end,
  // so this depth must not bring it down.
  write_text_file(tts / "deep.json", R"({"text":"hi","voice":"af_heart","speed":1.0,"created_at":5,"x":)" +
                                         std::string(100'000, '[') + std::string(100'000, ']') + "}");
  ASSERT_EQ(::mkfifo((tts / "pipe.wav").c_str(), 0644), 0);

  HostProcess host({.data_home = data.path()});
  HostReply listed = host.call("list_tts_files");
  ASSERT_TRUE(listed.ok) << listed.describe();
  std::map<std::string, nlohmann::json> metadata;
  for (const auto& entry : *listed.ok) metadata[entry["file_name"]] = entry["metadata"];
  // Five entries: the four .wav files written above plus pipe.wav. No .json file is listed.
  EXPECT_EQ(metadata.size(), 5u);
  EXPECT_EQ(metadata["good.wav"]["text"], "hi");
  for (const char* stem : {"huge.wav", "fifo.wav", "deep.wav", "pipe.wav"}) {
    EXPECT_TRUE(metadata[stem].is_null()) << stem;
  }
  EXPECT_TRUE(host.wait_stderr("Skipped sidecar \"huge.json\": larger than"));
  EXPECT_TRUE(host.wait_stderr("Skipped sidecar \"fifo.json\": not a regular file"));

  // Reading the FIFO clip fails at once with a type error instead of waiting for a writer.
  EXPECT_EQ(host.call("read_tts_file", {{"filePath", (tts / "pipe.wav").string()}}).error,
            "Failed to read TTS file: not a regular file");

  // The system would see only "good.wav", the name before the NUL.
  const std::string with_nul = (tts / "good.wav").string() + std::string("\0.json", 6);
  EXPECT_EQ(host.call("delete_tts_file", {{"filePath", with_nul}}).error,
            "Failed to delete TTS file: path contains a NUL character");
  EXPECT_EQ(host.call("read_tts_file", {{"filePath", with_nul}}).error,
            "Failed to read TTS file: path contains a NUL character");
  // Both refused calls left the real good.wav and its sidecar in place.
  EXPECT_TRUE(fs::exists(tts / "good.wav"));
  EXPECT_TRUE(fs::exists(tts / "good.json"));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace ostrel::testing
