/*
 * Checks read_api_key_file against file contents, permission bits and file kinds: each case writes
 * a file into a temporary directory, sets its mode, and expects either the trimmed key or an error
 * containing a given phrase.
 */
#include "server_main/api_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process_helpers.h"

namespace ostrel::server_main {
namespace {

namespace fs = std::filesystem;

// An empty error means the read must succeed and return key; otherwise the error text must contain
// error.
struct KeyCase {
  std::string content;
  mode_t mode;
  std::string key;    // expected key, or
  std::string error;  // expected part of the error
};

TEST(ApiKeyFile, ReadsTheFirstLineOfAnOwnerOnlyFileAndRefusesOthers) {
  // Worked rows: the second keeps only the first line, trims its spaces and CR, and passes at
  // 0400; 0640, 0604 and 0620 each add one group or other bit and are refused; 5000 bytes is over
  // the 4096-byte limit.
  const std::vector<KeyCase> cases = {
      {"s3cret\n", 0600, "s3cret", ""},
      {"  s3cret \r\nsecond line\n", 0400, "s3cret", ""},
      {"s3cret", 0640, "", "may be read or written by others"},
      {"s3cret", 0604, "", "may be read or written by others"},
      {"s3cret", 0620, "", "may be read or written by others"},
      {" \n", 0600, "", "holds no key"},
      {std::string(5000, 'k'), 0600, "", "larger than 4 KiB"},
      // Keys no client could send in an Authorization header.
      {"s3c ret\n", 0600, "", "white space or control characters"},
      {"s3c\tret\n", 0600, "", "white space or control characters"},
      {std::string("s3c\0ret\n", 8), 0600, "", "white space or control characters"},
      {"s3c\x01ret", 0600, "", "white space or control characters"},
      {"s3c\x7fret", 0600, "", "white space or control characters"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20) + " mode " + std::to_string(c.mode));
    const fs::path file = dir / "key";
    // Removing first lets the file be created again after a case left it read-only at 0400.
    fs::remove(file);
    testing::write_text_file(file, c.content);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    auto key = read_api_key_file(file);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(*key, c.key);
    } else {
      ASSERT_FALSE(key);
      EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
    }
  }
}

// The folder gets 0700 so only its kind, not its mode, can cause the refusal.
TEST(ApiKeyFile, RefusesWhatIsNotAPlainFileOfItsOwn) {
  testing::TempDir dir;
  testing::write_text_file(dir / "key", "s3cret\n");
  ::chmod((dir / "key").c_str(), 0600);
  fs::create_symlink(dir / "key", dir / "link");
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0700);

  EXPECT_FALSE(read_api_key_file(dir / "link"));  // a link may point anywhere
  auto folder = read_api_key_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();
  auto missing = read_api_key_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open API key file"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ostrel::server_main
