// The pronunciation dictionary: its entries' checks, matching whole words in
// one pass, the file's caps, and the store shared through the data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/logger.h"
#include "host/recording_platform.h"
#include "pronunciation/dictionary.h"
#include "pronunciation/dictionary_file.h"
#include "pronunciation/dictionary_store.h"
#include "support/console.h"
#include "support/host_process_helpers.h"
#include "support/utf8.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Builds an entry that swaps the matched words for spoken text. The braces fill the fields in the
// order match, say, phonemes, case sensitivity, language, so they must follow PronunciationEntry's
// member order. With no language, the entry applies in every language.
PronunciationEntry say(std::string match, std::string text, bool case_sensitive = false,
                       std::optional<char> language = std::nullopt) {
  return {std::move(match), std::move(text), std::nullopt, case_sensitive, language};
}
// Builds an entry that gives phonemes instead of spoken text. Such an entry always ignores case
// and applies in every language.
PronunciationEntry phonemes(std::string match, std::string text) {
  return {std::move(match), std::nullopt, std::move(text), false, std::nullopt};
}

// A fresh dictionary is built for each call, so each case sees only its own entries. The default
// language 'a' is one of the two languages in which phoneme entries are written inline.
std::string applied(std::vector<PronunciationEntry> entries, std::string_view text,
                    char language = 'a') {
  return PronunciationDictionary(std::move(entries)).apply(text, language);
}

TEST(PronunciationMatching, WholeWordsLongestFirstAcrossScripts) {
  // Language defaults to 'a', so only the cases that need another language give one.
  struct Case {
    const char* name;
    std::vector<PronunciationEntry> entries;
    const char* text;
    const char* expected;
    char language = 'a';
  };
  // Worked example for "the longest entry wins": at "New York City" all three entries start at
  // "New", and the longest one takes all three words. At "New York," the three-word entry fails,
  // so "Big Apple" is used. At "New Jersey" only "New" fits. In "a b c", "a b" is matched first
  // and uses up "b", so "b c" never starts.
  const std::vector<Case> cases = {
      {"whole words only", {say("cat", "dog")}, "cat concat cats cat", "dog concat cats dog"},
      {"punctuation around a word",
       {say("Ostrel", "Oss trel")},
       "(Ostrel), \"Ostrel\"! Ostrel's Ostrel.",
       "(Oss trel), \"Oss trel\"! Oss trel's Oss trel."},
      {"case ignored by default", {say("nasa", "Nasa")}, "NASA and Nasa", "Nasa and Nasa"},
      {"case-sensitive entries",
       {say("US", "United States", true)},
       "US and us",
       "United States and us"},
      {"the exact case before the ignoring one",
       {say("may", "might"), say("May", "the month", true)},
       "May may MAY",
       "the month might might"},
      {"the longest entry wins at one place",
       {say("New", "Noo"), say("New York", "Big Apple"), say("New York City", "NYC")},
       "New York City, New York, New Jersey",
       "NYC, Big Apple, Noo Jersey"},
      {"overlaps resolved left to right", {say("a b", "X"), say("b c", "Y")}, "a b c", "X c"},
      {"replacements are not looked at again",
       {say("one", "two"), say("two", "three")},
       "one two",
       "two three"},
      {"numbers as whole tokens",
       {say("3,497", "three thousand four hundred ninety-seven")},
       "13,497 and 3,497.",
       "13,497 and three thousand four hundred ninety-seven."},
      {"accented Latin ignores case", {say("élan", "ay lahn")}, "ÉLAN, Élan", "ay lahn, ay lahn"},
      {"Cyrillic ignores case", {say("привет", "hello")}, "Привет, ПРИВЕТ!", "hello, hello!", 'a'},
      {"Greek final sigma", {say("λόγος", "logos")}, "ΛΌΓΟΣ λόγος", "logos logos"},
      {"Devanagari words", {say("नमस्ते", "namaste")}, "नमस्ते दुनिया।", "namaste दुनिया।", 'h'},
      {"Han without spaces", {say("东京", "Tokyo")}, "我在东京工作", "我在Tokyo工作", 'z'},
      {"kana without spaces",
       {say("ココロ", "kokoro")},
       "私はココロが好き",
       "私はkokoroが好き",
       'j'},
      {"Latin next to Han", {say("Ostrel", "O")}, "用Ostrel说", "用O说", 'z'},
      {"phonemes inline in English",
       {phonemes("Kokoro", "kˈOkəɹO")},
       "Kokoro, again.",
       "[Kokoro](/kˈOkəɹO/), again."},
      {"phonemes left out where the G2P takes none",
       {phonemes("Kokoro", "kˈOkəɹO")},
       "Kokoro.",
       "Kokoro.",
       'e'},
      {"an entry of one language only", {say("hola", "OH-la", false, 'e')}, "hola", "hola", 'a'},
      {"the language's entry before the general one",
       {say("Paris", "Pa ree"), say("Paris", "Pah-ree", false, 'f')},
       "Paris",
       "Pah-ree",
       'f'},
      {"invalid UTF-8 kept, words beside it matched",
       {say("cat", "dog")},
       "\xFF"
       "cat \xC3",
       "\xFF"
       "dog \xC3"},
      {"phrases across any white space", {say("New York", "NY")}, "New\tYork", "NY"},
  };
  for (const Case& c : cases) {
    // The case's name is streamed into the failure message, so a failing row can be told apart
    // from the others.
    EXPECT_EQ(applied(c.entries, c.text, c.language), c.expected) << c.name;
  }
}

// Checks scale and whole-word matching together. "word1" must not match inside "Word10", and every
// entry must match its capitalised word even though case differs.
TEST(PronunciationMatching, TenThousandEntriesOverTenThousandWords) {
  std::vector<PronunciationEntry> entries;
  std::string text, expected;
  for (int i = 0; i < 10000; ++i) {
    entries.push_back(say("word" + std::to_string(i), "w" + std::to_string(i)));
    // Every tenth word is followed by ". " instead of " ". For example, i = 9 gives "Word9. " in
    // the text and "w9. " in the expected result.
    text += "Word" + std::to_string(i) + (i % 10 == 9 ? ". " : " ");
    expected += "w" + std::to_string(i) + (i % 10 == 9 ? ". " : " ");
  }
  EXPECT_EQ(applied(std::move(entries), text), expected);
}

TEST(PronunciationEntries, ChecksNameTheEntryAndNormalise) {
  struct Case {
    json entry;
    // A null error means the entry must be accepted.
    const char* error;  // nullptr: accepted
  };
  // Every case is checked as entry number 2, so every message begins "Entry 2:". The accepted
  // cases show that a null language is allowed, that unknown keys such as "note" are accepted, and
  // that surrounding spaces in the match are trimmed.
  const std::vector<Case> cases = {
      {{{"match", " Ostrel "}, {"say", "Oss trel"}}, nullptr},
      {{{"match", "Kokoro"}, {"phonemes", "kˈOkəɹO"}, {"language", "a"}, {"caseSensitive", true}},
       nullptr},
      {{{"match", "x"}, {"say", "y"}, {"language", nullptr}, {"note", "kept out"}}, nullptr},
      {json::array(), "Entry 2: not an object"},
      {{{"match", "  "}, {"say", "y"}}, "Entry 2: \"match\" must be non-empty text"},
      {{{"match", std::string(201, 'a')}, {"say", "y"}},
       "Entry 2: \"match\" is longer than 200 characters"},
      {{{"match", "x"}}, "Entry 2: give either \"say\" or \"phonemes\""},
      {{{"match", "x"}, {"say", "y"}, {"phonemes", "z"}},
       "Entry 2: give either \"say\" or \"phonemes\""},
      {{{"match", "x"}, {"say", ""}}, "Entry 2: \"say\" must be non-empty text"},
      {{{"match", "x"}, {"phonemes", "a/b"}},
       "Entry 2: \"phonemes\" must not hold brackets, parentheses, slashes or line breaks"},
      {{{"match", "x"}, {"say", "y"}, {"caseSensitive", "yes"}},
       "Entry 2: \"caseSensitive\" must be true or false"},
      {{{"match", "x"}, {"phonemes", "y"}, {"language", "e"}},
       "Entry 2: \"phonemes\" are read only in languages a and b; use \"say\" here"},
      {{{"match", "x"}, {"say", "y"}, {"language", "en"}},
       "Entry 2: \"language\" must be null or one of a, b, e, f, h, i, j, p, z"},
  };
  for (const Case& c : cases) {
    // The second argument is the entry's number, which entry_from_json puts at the front of any
    // error text.
    auto entry = entry_from_json(c.entry, 2);
    if (c.error == nullptr) {
      ASSERT_TRUE(entry) << c.entry.dump() << ": " << entry.error();
      // Normalised JSON always carries caseSensitive and language, even when the input left them
      // out, and it drops unknown keys.
      const auto normal = entry_to_json(*entry);
      EXPECT_TRUE(normal.contains("caseSensitive") && normal.contains("language")) << normal;
      EXPECT_FALSE(normal.contains("note"));
      // The stored match is the trimmed text; for example, " Ostrel " is kept as "Ostrel".
      const std::string raw = c.entry["match"];
      EXPECT_EQ(entry->match, std::string(trim_unicode_whitespace(raw)));
    } else {
      ASSERT_FALSE(entry) << c.entry.dump();
      // Error text is compared exactly, so any change to a message's wording must be made here
      // too.
      EXPECT_EQ(entry.error(), c.error);
    }
  }
}

// File-level checks run before the entries are looked at. The nested "match" array fails on depth,
// not with an entry error, and a file one entry over the cap fails on its count.
TEST(PronunciationsFile, CapsAndShapeBeforeEntries) {
  // One byte over the size cap, all spaces, is rejected on size alone.
  EXPECT_THAT(parse_pronunciations_file(std::string(kMaxPronunciationsFileBytes + 1, ' ')).error(),
              HasSubstr("larger than"));
  EXPECT_THAT(parse_pronunciations_file(R"({"entries":[{"match":["x"]}]})").error(),
              HasSubstr("nested deeper"));
  EXPECT_EQ(parse_pronunciations_file("{\"entries\": [").error(), "not valid JSON");
  EXPECT_EQ(parse_pronunciations_file(R"({"entries":{}})").error(), "no \"entries\" array");
  std::string many = R"({"entries":[)";
  // i runs from 0 up to the cap inclusive, giving one entry more than allowed, with a comma before
  // all entries but the first. The message expects the cap to be 20000.
  for (std::size_t i = 0; i <= kMaxPronunciationEntries; ++i)
    many += std::string(i ? "," : "") + R"({"match":"a","say":"b"})";
  EXPECT_EQ(parse_pronunciations_file(many + "]}").error(), "more than 20000 entries");

  const std::vector<PronunciationEntry> entries = {say("Ostrel", "Oss trel"),
                                                   phonemes("Kokoro", "kˈOkəɹO")};
  // Round trip: the saved text of a spoken entry and a phoneme entry with non-ASCII characters
  // must parse back to equal entries.
  auto again = parse_pronunciations_file(pronunciations_file_text(entries));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, entries);
}

// An application whose data directory is a temporary one, its log kept.
class PronunciationStore : public ::testing::Test {
 protected:
  // dir_ is declared before platform_, so its path exists when the platform and logger are built
  // from it. The platform's record callback does nothing.
  PronunciationStore()
      : platform_(std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, dir_.path())),
        app_(platform_) {
    previous_console_ = console_stream();
    // The console is pointed at a scratch file before the logger is registered, so the logger's
    // console output stays out of the test's output.
    set_console_stream(scratch_console_);
    // The logger writes under dir_/logs, and the BrokenFileIsKeptAsideAndReported test reads
    // ostrel.log back from there.
    app_.register_logger(
        std::make_shared<LoggerManager>(LoggerState::make(dir_.path()), app_.weak()));
  }
  ~PronunciationStore() override {
    // The old console is restored before the scratch file is closed, so the console stream is
    // never left on a closed file.
    set_console_stream(previous_console_);
    std::fclose(scratch_console_);
  }
  fs::path file() const { return dir_ / kPronunciationsFileName; }
  std::vector<std::string> matches() {
    std::vector<std::string> out;
    // current_pronunciations is called on every use, so the result shows the file as it is at that
    // moment.
    for (const auto& entry : current_pronunciations(app_).dictionary->entries())
      out.push_back(entry.match);
    return out;
  }

  // Declared first so that it is built before, and destroyed after, the platform and app that use
  // its path.
  TempDir dir_;
  std::FILE* scratch_console_ = std::tmpfile();
  std::FILE* previous_console_ = nullptr;
  std::shared_ptr<RecordingPlatform> platform_;
  App app_;
};

// Each hand edit between calls is picked up at the next lookup without restarting anything.
// Removing the file gives an empty dictionary.
TEST_F(PronunciationStore, HandEditsCountAtTheNextLook) {
  EXPECT_TRUE(matches().empty());  // no file yet
  write_text_file(file(), R"({"entries":[{"match":"one","say":"1"}]})");
  EXPECT_EQ(matches(), std::vector<std::string>{"one"});
  write_text_file(file(), R"({"entries":[{"match":"two","say":"2"}]})");
  EXPECT_EQ(matches(), std::vector<std::string>{"two"});
  fs::remove(file());
  EXPECT_TRUE(matches().empty());
}

TEST_F(PronunciationStore, SavesAtomicallyAndTheOtherProcessSeesIt) {
  auto saved = save_pronunciations(app_, {say("Ostrel", "Oss trel")});
  ASSERT_TRUE(saved) << saved.error();
  auto text = read_text_file(file());
  auto parsed = parse_pronunciations_file(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->at(0).say, "Oss trel");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // The logs directory made by the logger is skipped. Any other leftover name, such as a temporary
  // file, would fail the check below.
  for (const auto& item : fs::directory_iterator(dir_.path())) {
    if (item.path().filename() != "logs") names.push_back(item.path().filename().string());
  }
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("pronunciations.json", "pronunciations.json.lock"));
  // Writers take turns under the lock: every save of many threads lands whole.
  std::vector<std::thread> writers;
  // Eight threads each save ten times, giving 80 saves racing on one file. Only the final file's
  // parseability is checked, not which save won.
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] {
      for (int round = 0; round < 10; ++round)
        (void)save_pronunciations(app_, {say("w" + std::to_string(i), std::to_string(round))});
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(parse_pronunciations_file(read_text_file(file())));
}

TEST_F(PronunciationStore, BrokenFileIsKeptAsideAndReported) {
  ASSERT_TRUE(save_pronunciations(app_, {say("kept", "k")}));
  // The second entry has neither "say" nor "phonemes", so the whole file is rejected even though
  // entry 1 is valid.
  write_text_file(file(), R"({"entries":[{"match":"x","say":"y"},{"match":"x"}]})");
  const PronunciationsState state = current_pronunciations(app_);
  // Nothing from the file or from the earlier save is used; the dictionary is empty, not partial.
  EXPECT_TRUE(state.dictionary->empty());
  ASSERT_TRUE(state.error);
  EXPECT_THAT(*state.error, HasSubstr("Entry 2: give either"));
  // The broken file is moved away rather than left under its own name.
  EXPECT_FALSE(fs::exists(file()));
  std::vector<fs::path> aside;
  for (const auto& item : fs::directory_iterator(dir_.path())) {
    // Exactly one file with the broken- prefix must exist, and it must hold the bad text
    // unchanged.
    if (item.path().filename().string().starts_with("pronunciations.json.broken-"))
      aside.push_back(item.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(read_text_file(aside[0]), HasSubstr(R"({"match":"x"})"));
  // The report names the file that was kept aside.
  EXPECT_THAT(*state.error, HasSubstr(aside[0].filename().string()));
  // The logs are flushed first, so the logger's line about the kept file is in ostrel.log before
  // it is read.
  flush_logs(app_);
  EXPECT_THAT(read_text_file(dir_ / "logs" / "ostrel.log"), HasSubstr("kept as"));
  EXPECT_EQ(pronunciations_json(state)["error"], *state.error);

  // Saving again starts afresh and clears the report.
  ASSERT_TRUE(save_pronunciations(app_, {say("new", "n")}));
  // After a successful save, both current_pronunciations and pronunciations_with_report stop
  // reporting an error.
  EXPECT_FALSE(current_pronunciations(app_).error);
  EXPECT_FALSE(pronunciations_with_report(app_).error);
  EXPECT_EQ(matches(), std::vector<std::string>{"new"});

  // A file another process kept aside after that save is reported too, until the next save.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const fs::path elsewhere = dir_ / "pronunciations.json.broken-29991231T000000Z";
  write_text_file(elsewhere, "{");
  fs::remove(file());
  // The report also covers broken files found in the directory, not only those this process moved
  // aside.
  const auto reported = pronunciations_with_report(app_).error;
  ASSERT_TRUE(reported);
  EXPECT_THAT(*reported, HasSubstr(elsewhere.filename().string()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Even an empty save clears the report, although the broken file is still in the directory.
  ASSERT_TRUE(save_pronunciations(app_, {}));
  EXPECT_FALSE(pronunciations_with_report(app_).error);
}

}  // namespace
}  // namespace ostrel::testing
