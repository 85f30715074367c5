// Unpacking of runtime archives made by GNU tar (gzip, zstd) and crafted ones.
#include "python_env/archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "env_fixtures.h"

namespace ostrel {
namespace {

using namespace envtest;

// Four names run the same round trip: both endings in lower case and again in upper or mixed case.
// This covers both decompressors and shows that the extractor matches the ending without regard to
// case.
TEST(ExtractArchive, UnpacksGzipAndZstdChosenByName) {
  for (const std::string name : {"rt.tar.gz", "rt.tar.zst", "RT.TAR.GZ", "rt.Tar.Zst"}) {
    SCOPED_TRACE(name);
    // dir receives both the archive and the unpack destination. tree is a separate source
    // directory, so anything found in the destination can only have come from unpacking.
    TempDir dir;
    TempDir tree;
    fake_python(tree / "python" / "bin" / "python3");
    // The relative symlink is packed as a link. The check below expects to read back the same
    // relative target, not a copy of the interpreter.
    fs::create_symlink("python3", tree / "python" / "bin" / "python");
    write_text(tree / "python" / "lib" / "data.txt", "payload");
    ::chmod((tree / "python" / "lib" / "data.txt").c_str(), 0640);
    // A fixed permission mode and a fixed modification time are set before packing. The stat
    // checks below then show the unpacker restores both, rather than applying the umask and the
    // current time.
    const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (tree / "python" / "lib" / "data.txt").c_str(), old_times, 0);
    // The compressor follows the lower-case ending; the reader follows the given name.
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    // make_archive picks its compressor from the lower-case path. The rename afterwards hands the
    // extractor the spelling under test.
    const fs::path archive = make_archive(dir / lower, tree.path(), {"python"});
    fs::rename(archive, dir / name);

    // The destination sits two levels below a directory that does not exist yet, so extraction
    // must create the missing parents itself.
    const fs::path runtime = dir / "nested" / "python-runtime";
    auto extracted = extract_archive_from_path(dir / name, runtime);
    ASSERT_TRUE(extracted) << extracted.error();

    const fs::path python = runtime / "python" / "bin" / "python3";
    // access with X_OK succeeds only if the execute bit survived packing and unpacking.
    EXPECT_EQ(::access(python.c_str(), X_OK), 0) << "executables stay executable";
    EXPECT_EQ(fs::read_symlink(runtime / "python" / "bin" / "python"), "python3");
    EXPECT_EQ(read_text(runtime / "python" / "lib" / "data.txt"), "payload");
    struct stat info {};
    ASSERT_EQ(::stat((runtime / "python" / "lib" / "data.txt").c_str(), &info), 0);
    // The mask keeps only the permission bits and drops the file-type bits of st_mode, so the 0640
    // set before packing must come back as exactly 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtime, 1600000000);
    // After success the destination holds only the archive's single top-level entry. Any staging
    // directory the extractor worked in must be gone.
    EXPECT_EQ(list_names(runtime), std::vector<std::string>{"python"}) << "no staging left behind";
  }
}

// The file begins like a zip but its name ends in neither accepted ending. It is refused by name,
// with the exact message, before the destination directory is created.
TEST(ExtractArchive, RefusesOtherFormatsBeforeCreatingAnything) {
  TempDir dir;
  write_text(dir / "runtime.zip", "PK\x03\x04");
  auto extracted = extract_archive_from_path(dir / "runtime.zip", dir / "runtime");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "Unsupported archive format (expected .tar.gz or .tar.zst)");
  EXPECT_FALSE(fs::exists(dir / "runtime"));

  // A missing file with a valid ending passes the name check and fails at opening. The message
  // carries the system error text and errno 2 in the extractor's own format.
  auto missing = extract_archive_from_path(dir / "absent.tar.gz", dir / "runtime");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Open archive failed: No such file or directory (os error 2)");
}

TEST(ExtractArchive, ReportsCorruptContentUnderTheExtractPhrase) {
  TempDir dir;
  // 4096 bytes of 'x' pass the name check and open fine but are no zstd stream, so the failure
  // comes from the unpacking phase. The destination, if created, must stay empty.
  write_text(dir / "garbage.tar.zst", std::string(4096, 'x'));
  auto extracted = extract_archive_from_path(dir / "garbage.tar.zst", dir / "runtime");
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().starts_with("Extract runtime failed: ")) << extracted.error();
  EXPECT_TRUE(list_names(dir / "runtime").empty());
}

// A truncated download must neither leave a half-written interpreter behind
// (a later start would find it and fail its version check for good) nor
// damage the complete runtime an earlier unpacking left.
TEST(ExtractArchive, TruncatedArchiveLeavesTheDestinationAsItWas) {
  TempDir dir;
  const fs::path runtime = dir / "python-runtime";
  // A complete runtime archive, used below to put a valid earlier runtime in place before a
  // failing unpack.
  const fs::path good = make_runtime_archive(dir / "good.tar.gz");

  TempDir big_tree;
  // This tree holds an interpreter of another version plus a large data file. Either one showing
  // up in the destination would reveal a partial unpack.
  fake_python(big_tree / "python" / "bin" / "python3", Answer::Old);
  std::string noise;
  // Builds a long string of digits from the loop counter, so the packed archive is large and
  // cutting it in half stops the stream partway through the data.
  for (int i = 0; i < 200000; ++i) noise += std::to_string(i * 7919u % 104729u);
  write_text(big_tree / "python" / "lib" / "big.bin", noise);
  for (const std::string ending : {".tar.gz", ".tar.zst"}) {
    SCOPED_TRACE(ending);
    // Each ending gets its own complete archive of the big tree and a copy of it cut to half its
    // size.
    const fs::path whole = make_archive(dir / ("whole" + ending), big_tree.path(), {"python"});
    const auto size = fs::file_size(whole);
    fs::copy_file(whole, dir / ("cut" + ending), fs::copy_options::overwrite_existing);
    // resize_file truncates the copy in place, so its compressed stream ends early and
    // decompression fails partway through.
    fs::resize_file(dir / ("cut" + ending), size / 2);

    // Nothing there yet: a failed first unpacking leaves no interpreter.
    fs::remove_all(runtime);
    // runtime was removed just before this call, so this is a first unpacking with nothing to
    // preserve.
    auto first = extract_archive_from_path(dir / ("cut" + ending), runtime);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("Extract runtime failed: ")) << first.error();
    EXPECT_TRUE(list_names(runtime).empty());

    // A complete earlier runtime survives a failed later one untouched.
    ASSERT_TRUE(extract_archive_from_path(good, runtime));
    // The same cut archive is now unpacked over the runtime the good archive just installed. The
    // failure must leave that runtime as it was.
    auto second = extract_archive_from_path(dir / ("cut" + ending), runtime);
    ASSERT_FALSE(second);
    EXPECT_EQ(list_names(runtime), std::vector<std::string>{"python"});
    // marker.txt and the interpreter that echoes kRequired come only from make_runtime_archive,
    // while big.bin exists only in the cut archive. These checks therefore tell the two trees
    // apart.
    EXPECT_EQ(read_text(runtime / "python" / "lib" / "marker.txt"), "runtime python\n");
    EXPECT_FALSE(fs::exists(runtime / "python" / "lib" / "big.bin"));
    EXPECT_NE(read_text(runtime / "python" / "bin" / "python3").find("echo " + kRequired),
              std::string::npos);
  }
}

TEST(ExtractArchive, LaterArchiveReplacesTheEntriesItShipsAndKeepsOthers) {
  TempDir dir;
  const fs::path runtime = dir / "python-runtime";
  // A file that belongs to no archive is written first. It must survive both unpackings.
  write_text(runtime / "unrelated.txt", "kept");
  ASSERT_TRUE(extract_archive_from_path(make_runtime_archive(dir / "a.tar.gz"), runtime));
  // leftover.txt is added inside python/ after the first unpack. The second archive also ships
  // python/, and its absence afterwards shows that each shipped top-level entry is replaced whole,
  // not merged.
  write_text(runtime / "python" / "leftover.txt", "from the first runtime");

  TempDir tree;
  fake_python(tree / "python" / "bin" / "python3", Answer::Old);
  ASSERT_TRUE(
      extract_archive_from_path(make_archive(dir / "b.tar.zst", tree.path(), {"python"}), runtime));
  // "echo 3.9" is in the script that Answer::Old writes, so this shows the second archive's
  // interpreter replaced the first one.
  EXPECT_NE(read_text(runtime / "python" / "bin" / "python3").find("echo 3.9"), std::string::npos);
  EXPECT_FALSE(fs::exists(runtime / "python" / "leftover.txt"));
  EXPECT_EQ(read_text(runtime / "unrelated.txt"), "kept");
  // Only the archive's python and the untouched unrelated.txt remain at the top level; no staging
  // directory is left.
  EXPECT_EQ(list_names(runtime), (std::vector<std::string>{"python", "unrelated.txt"}));
}

TEST(ExtractArchive, StagingLeftByAnInterruptedRunIsCleared) {
  TempDir dir;
  const fs::path runtime = dir / "python-runtime";
  // A staging-like directory holding an interpreter is planted inside the destination, as an
  // interrupted run would leave it. After a successful unpack only python remains, so the stale
  // staging directory was removed.
  fake_python(runtime / ".unpack-abc123" / "tree" / "python" / "bin" / "python3", Answer::Old);
  ASSERT_TRUE(extract_archive_from_path(make_runtime_archive(dir / "rt.tar.gz"), runtime));
  EXPECT_EQ(list_names(runtime), std::vector<std::string>{"python"});
}

// One crafted archive: the label is used for SCOPED_TRACE, and the entries are passed to
// make_crafted_archive.
struct HostileCase {
  const char* label;
  std::string entries;  // JSON for make_tar.py; {out} is the outside directory
};

// Nothing an archive holds may be written outside the destination.
TEST(ExtractArchive, EntriesLeadingOutsideAreNotWritten) {
  // The cases cover absolute names, dot-dot names, and symlinks whose targets lead out directly or
  // through other links. They also cover files written through such links and hard links whose
  // targets lead out. Every archive is still expected to unpack successfully, with the escaping
  // parts dropped.
  const std::vector<HostileCase> cases = {
      {"absolute path", R"([{"name": "{out}/absolute.txt", "data": "x"}])"},
      {"dot-dot", R"([{"name": "../escape.txt", "data": "x"},
                       {"name": "python/../../escape2.txt", "data": "x"}])"},
      {"absolute symlink, file through it",
       R"([{"name": "link", "type": "symlink", "target": "{out}"},
           {"name": "link/through.txt", "data": "x"}])"},
      {"relative symlink climbing out, file through it",
       R"([{"name": "python/up", "type": "symlink", "target": "../../.."},
           {"name": "python/up/through.txt", "data": "x"}])"},
      {"symlink to an inside link's parent, file through it",
       R"([{"name": "python/self", "type": "symlink", "target": "."},
           {"name": "python/climb", "type": "symlink", "target": "self/../.."},
           {"name": "python/climb/through.txt", "data": "x"}])"},
      {"symlink replaced by a file written through it",
       R"([{"name": "python/lib", "type": "symlink", "target": "{out}"},
           {"name": "python/lib/victim.txt", "data": "overwritten"}])"},
      {"hard link to an absolute path",
       R"([{"name": "python/hard", "type": "hardlink", "target": "{out}/victim.txt"},
           {"name": "python/hard", "data": "overwritten"}])"},
      {"hard link climbing out",
       R"([{"name": "python/hard", "type": "hardlink", "target": "../../outside/victim.txt"}])"},
      {"hard link through a symlink",
       R"([{"name": "python/s", "type": "symlink", "target": "{out}"},
           {"name": "python/h", "type": "hardlink", "target": "python/s/victim.txt"}])"},
      {"hard link to a deeper symlink, placed where its target climbs out",
       R"([{"name": "python/a/b/up", "type": "symlink", "target": "../.."},
           {"name": "python/h", "type": "hardlink", "target": "python/a/b/up"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path outside = dir / "outside";
    write_text(outside / "victim.txt", "original");
    std::string entries = c.entries;
    // Replaces each five-character {out} placeholder with the absolute outside path, searching
    // again from the start after every replacement.
    for (auto at = entries.find("{out}"); at != std::string::npos; at = entries.find("{out}")) {
      entries.replace(at, 5, outside.string());
    }
    // Every archive also carries a harmless interpreter that must arrive.
    entries.insert(entries.size() - 1,
                   R"(, {"name": "python/bin/python3", "data": "ok", "mode": 493})");
    // The insertion above goes just before the array's closing bracket, so the extra entry joins
    // the list. Mode 493 is decimal for octal 0755.
    const fs::path archive = make_crafted_archive(dir / "hostile.tar.gz", entries);
    const fs::path runtime = dir / "work" / "python-runtime";

    auto extracted = extract_archive_from_path(archive, runtime);
    // Extraction as a whole must succeed: hostile entries are skipped rather than failing the
    // archive, and the harmless interpreter still arrives.
    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(read_text(runtime / "python" / "bin" / "python3"), "ok");
    // outside must still hold only victim.txt with its original text: nothing was created there
    // and nothing was overwritten.
    EXPECT_EQ(list_names(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(read_text(outside / "victim.txt"), "original");
    struct stat info {};
    ASSERT_EQ(::stat((outside / "victim.txt").c_str(), &info), 0);
    // A link count of 1 shows that no hard link to the victim was made anywhere, inside the
    // runtime or outside it.
    EXPECT_EQ(info.st_nlink, 1u) << "no hard link to the outside file";
    // The test's top directory must hold only the archive, outside and work. This catches entries
    // that climbed two levels above the runtime.
    EXPECT_EQ(list_names(dir.path()),
              (std::vector<std::string>{"hostile.tar.gz", "outside", "work"}));
    // work must hold only the runtime, which catches entries that climbed one level.
    EXPECT_EQ(list_names(dir / "work"), std::vector<std::string>{"python-runtime"});
    // Links that were kept lead somewhere inside the runtime.
    for (auto it = fs::recursive_directory_iterator(runtime);
         it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      // weakly_canonical resolves every link along the path, so a kept symlink whose chain ends
      // outside the runtime fails the prefix check. The trailing slash keeps a sibling such as
      // python-runtime2 from matching.
      const auto resolved = fs::weakly_canonical(it->path()).string();
      EXPECT_TRUE(resolved.starts_with(runtime.string() + "/")) << it->path() << " -> " << resolved;
    }
  }
}

// The links here stay inside and must all be kept: a sibling symlink, a symlink that climbs one
// level but stays in python, and a hard link whose target is named by its archive path.
TEST(ExtractArchive, LinksThatStayInsideAreKept) {
  TempDir dir;
  const fs::path archive = make_crafted_archive(dir / "links.tar.gz", R"([
      {"name": "python/bin/python3.11", "data": "interpreter", "mode": 493},
      {"name": "python/bin/python3", "type": "symlink", "target": "python3.11"},
      {"name": "python/lib/libpython.so", "data": "lib"},
      {"name": "python/bin/lib", "type": "symlink", "target": "../lib"},
      {"name": "python/lib/copy.so", "type": "hardlink", "target": "python/lib/libpython.so"}])");
  const fs::path runtime = dir / "python-runtime";
  ASSERT_TRUE(extract_archive_from_path(archive, runtime));
  EXPECT_EQ(read_text(runtime / "python" / "bin" / "python3"), "interpreter");
  // Reading through python/bin/lib shows that the ../lib symlink resolves to python/lib.
  EXPECT_EQ(read_text(runtime / "python" / "bin" / "lib" / "libpython.so"), "lib");
  struct stat info {};
  ASSERT_EQ(::stat((runtime / "python" / "lib" / "copy.so").c_str(), &info), 0);
  // Two links means copy.so and libpython.so share one inode, so the hard link was recreated as a
  // link and not as a copy.
  EXPECT_EQ(info.st_nlink, 2u);
}

}  // namespace
}  // namespace ostrel
