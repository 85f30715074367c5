// The audio library on real files: sidecar format and reading rules, the
// listing's selection and order, reading and deleting clips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "tts/library.h"
#include "tts/voices.h"
#include "tts_test_support.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text holds a quote, a newline, non-ASCII letters and a tab to exercise escaping. 1.25 is
// exact in float, and created_at needs more than 32 bits.
const TtsFileMetadata kSample{"Say \"hi\"\nthen ünïcode ✓\t", "af_heart", 1.25f, 1733990000123};

TEST(Sidecar, IsPrettyJsonWithFixedKeyOrderAndNoFinalLineBreak) {
  EXPECT_EQ(sidecar_text(kSample),
            "{\n"
            "  \"text\": \"Say \\\"hi\\\"\\nthen ünïcode ✓\\t\",\n"
            "  \"voice\": \"af_heart\",\n"
            "  \"speed\": 1.25,\n"
            "  \"created_at\": 1733990000123\n"
            "}");
  TtsFileMetadata whole = kSample;
  whole.speed = 1.0f;
  // A whole-number speed is still written as 1.0, never 1.
  EXPECT_THAT(sidecar_text(whole), ::testing::HasSubstr("\"speed\": 1.0,"));
  // Parsing what sidecar_text wrote gives back the same metadata.
  EXPECT_EQ(parse_sidecar(sidecar_text(kSample)), kSample);
}

TEST(Sidecar, ReadingAcceptsTheObjectOrArrayFormAndNothingElse) {
  const TtsFileMetadata plain{"t", "v", 1.5f, 7};
  struct Case {
    std::string text;
    std::optional<TtsFileMetadata> expected;
  };
  // Accepted: any key order, extra keys, and the four-element array in text, voice, speed,
  // created_at order with trailing whitespace; an integer speed reads as float. Rejected: a
  // missing field, the wrong element count or order, a string speed, a negative or fractional
  // created_at, a null text, a duplicate key, trailing text, a leading BOM, invalid UTF-8, an
  // empty input and a bare string.
  const std::vector<Case> cases = {
      {R"({"text":"t","voice":"v","speed":1.5,"created_at":7})", plain},
      {R"({"created_at":7,"speed":1.5,"voice":"v","text":"t"})", plain},
      {R"({"text":"t","voice":"v","speed":1.5,"created_at":7,"note":[1,{}]})", plain},
      {"[\"t\",\"v\",1.5,7] \n\t", plain},
      {R"({"text":"t","voice":"v","speed":2,"created_at":7})", TtsFileMetadata{"t", "v", 2.0f, 7}},
      {R"({"text":"t","voice":"v","speed":1.5})", std::nullopt},
      {R"(["t","v",1.5])", std::nullopt},
      {R"(["t","v",1.5,7,8])", std::nullopt},
      {R"(["v","t",7,1.5])", std::nullopt},
      {R"({"text":"t","voice":"v","speed":"1.5","created_at":7})", std::nullopt},
      {R"({"text":"t","voice":"v","speed":1.5,"created_at":-7})", std::nullopt},
      {R"({"text":"t","voice":"v","speed":1.5,"created_at":7.5})", std::nullopt},
      {R"({"text":null,"voice":"v","speed":1.5,"created_at":7})", std::nullopt},
      {R"({"text":"t","text":"u","voice":"v","speed":1.5,"created_at":7})", std::nullopt},
      {R"({"text":"t","voice":"v","speed":1.5,"created_at":7} x)", std::nullopt},
      {"\xEF\xBB\xBF"
       R"({"text":"t","voice":"v","speed":1.5,"created_at":7})",
       std::nullopt},
      {"{\"text\":\"\xff\",\"voice\":\"v\",\"speed\":1.5,\"created_at\":7}", std::nullopt},
      {"", std::nullopt},
      {"\"just text\"", std::nullopt},
      {"junk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sidecar(c.text), c.expected) << c.text;
}

TEST(Library, ListsOnlyWavNamesWithTheirSidecarsNewestFirst) {
  TempDir dir;
  write_text_file(dir / "old.wav", "0123456789");
  write_text_file(dir / "old.json", sidecar_text(kSample));
  // Birth times differ only when the clock moves on between the files.
  std::this_thread::sleep_for(20ms);
  // Only the last extension is replaced, so the sidecar of x.tar.wav is x.tar.json.
  write_text_file(dir / "x.tar.wav", "RIFF");
  write_text_file(dir / "x.tar.json", "[\"a\",\"b\",1,2]");
  // A clip whose sidecar does not parse is still listed, with null metadata.
  write_text_file(dir / "junk.wav", "");
  write_text_file(dir / "junk.json", "{not json");
  write_text_file(dir / "lacking.wav", "");
  write_text_file(dir / "lacking.json", R"({"text":"t","voice":"v","speed":1})");
  // A directory named like a clip is listed too; only its metadata is null.
  fs::create_directory(dir / "folder.wav");
  fs::create_directory(dir / "folder.json");
  write_text_file(dir / "\xff\xfe.wav", "");
  // Each is skipped: an uppercase extension, a name that is only ".wav", a name with no dot, a
  // sidecar alone, and a .wav that is not the last extension.
  for (const char* skipped : {"upper.WAV", ".wav", "wav", "only.json", "clip.wav.bak"}) {
    write_text_file(dir / skipped, "");
  }

  auto files = list_tts_files_in(dir.path());
  ASSERT_TRUE(files) << files.error();
  std::map<std::string, TtsFileInfo> by_path;
  for (const auto& info : *files) by_path[info.file_path] = info;
  const std::string base = dir.path().string() + "/";
  // Six entries: old, x.tar, junk, lacking, folder and the non-UTF-8 name.
  ASSERT_THAT(by_path, ::testing::SizeIs(6));
  EXPECT_EQ(by_path[base + "old.wav"].metadata, kSample);
  EXPECT_EQ(by_path[base + "old.wav"].file_size, 10u);
  EXPECT_EQ(by_path[base + "old.wav"].file_name, "old.wav");
  EXPECT_EQ(by_path[base + "x.tar.wav"].metadata, (TtsFileMetadata{"a", "b", 1.0f, 2}));
  EXPECT_EQ(by_path[base + "junk.wav"].metadata, std::nullopt);
  EXPECT_EQ(by_path[base + "lacking.wav"].metadata, std::nullopt);
  EXPECT_EQ(by_path[base + "folder.wav"].metadata, std::nullopt);
  // The lookup uses the path as the listing reports it, which differs from the raw bytes written
  // on disk.
  const TtsFileInfo& odd = by_path[base + "\xEF\xBF\xBD\xEF\xBF\xBD.wav"];
  EXPECT_EQ(odd.file_name, "") << "a name that is not UTF-8 has no file_name";

  EXPECT_EQ(files->back().file_path, base + "old.wav") << "the oldest clip comes last";
  for (std::size_t i = 1; i < files->size(); ++i) {
    EXPECT_GE((*files)[i - 1].created_at, (*files)[i].created_at);
  }
  // A value above 1,600,000,000,000 shows that created_at counts milliseconds, not seconds.
  EXPECT_GT(files->back().created_at, 1'600'000'000'000u);

  // to_json writes the fields in the order file_path, file_name, created_at, file_size, metadata,
  // and writes the metadata speed as 1.0.
  EXPECT_EQ(
      to_json(by_path[base + "x.tar.wav"]).dump(),
      R"({"file_path":")" + base + R"(x.tar.wav","file_name":"x.tar.wav","created_at":)" +
          std::to_string(by_path[base + "x.tar.wav"].created_at) +
          R"(,"file_size":4,"metadata":{"text":"a","voice":"b","speed":1.0,"created_at":2}})");
}

TEST(Library, StorageDirectoryIsCreatedOnDemandAndErrorsNameTheStep) {
  RecordedApp recorded;
  // Asking for the directory creates "tts" under the app's data directory.
  auto dir = get_tts_storage_dir(recorded.app());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, recorded.data_dir() / "tts");
  EXPECT_TRUE(fs::is_directory(*dir));
  auto empty = list_tts_files(recorded.app());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Listing recreates the directory after it has been removed, rather than failing.
  fs::remove_all(*dir);
  ASSERT_TRUE(list_tts_files(recorded.app()));
  EXPECT_TRUE(fs::is_directory(*dir)) << "created again after removal";

  fs::remove_all(recorded.data_dir());
  // With a plain file where the data directory should be, creating "tts" under it fails with os
  // error 20.
  write_text_file(recorded.data_dir(), "a file where the data directory belongs");
  auto blocked = get_tts_storage_dir(recorded.app());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "Failed to create TTS storage directory: Not a directory (os error 20)");
}

TEST(Library, ReadsWholeFilesAndReportsWhatFailed) {
  TempDir dir;
  write_text_file(dir / "ten.wav", "0123456789");
  auto bytes = read_tts_file(dir / "ten.wav");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");
  auto missing = read_tts_file(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read TTS file: No such file or directory (os error 2)");
  // Reading a directory fails with os error 21, and the error keeps the same prefix as a missing
  // file.
  auto folder = read_tts_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to read TTS file: Is a directory (os error 21)");
}

TEST(Library, DeleteRemovesTheClipThenItsSidecarAndKeepsDirectories) {
  TempDir dir;
  write_text_file(dir / "b.wav", "x");
  write_text_file(dir / "b.json", "{}");
  write_text_file(dir / "c.json", "{}");
  // The clip and its own sidecar go; c.json stays until its clip is deleted below.
  ASSERT_TRUE(delete_tts_file(dir / "b.wav"));
  EXPECT_FALSE(fs::exists(dir / "b.wav"));
  EXPECT_FALSE(fs::exists(dir / "b.json"));

  write_text_file(dir / "c", "x");  // no extension: the sidecar is "c.json"
  // With no extension, ".json" is appended to find the sidecar.
  ASSERT_TRUE(delete_tts_file(dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "c.json"));

  // A clip that never existed counts as deleted.
  EXPECT_TRUE(delete_tts_file(dir / "never-there.wav"));

  fs::create_directory(dir / "folder.wav");
  write_text_file(dir / "folder.json", "{}");
  // The clip is removed first and its failure stops the call, so folder.json survives.
  auto refused = delete_tts_file(dir / "folder.wav");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to delete TTS file: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
  EXPECT_TRUE(fs::exists(dir / "folder.json")) << "the sidecar stays when the clip stays";
}

TEST(Voices, CatalogueHasElevenVoicesInOrder) {
  const auto voices = get_available_voices();
  // Eleven voices in a fixed order; index 5 is checked as well as both ends.
  ASSERT_EQ(voices.size(), 11u);
  EXPECT_EQ(voices.front(), "af_heart");
  EXPECT_EQ(voices[5], "am_adam");
  EXPECT_EQ(voices.back(), "bm_lewis");
}

}  // namespace
}  // namespace ostrel::testing
