// Runtime downloads from a real HTTP server on loopback: the single job and
// the stage that walks the list of locations. Python's server words its 404
// as "File not found", and the status description is the server's own.
#include "python_env/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "python_env/runtime_stages.h"

#include "env_fixtures.h"
#include "support/sha256.h"
#include "support/text_format.h"

namespace ostrel {
namespace {

using namespace envtest;

// The served directory holds gzip, zstd and upper-case archives, a cpython layout, an old
// interpreter, a tree without interpreter, and a valid gzip tar named .zip.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_python_variables(env_);
    fs::create_directories(root_ / "empty-path");
    env_.set("PATH", (root_ / "empty-path").string());
    fs::create_directories(cache());
    make_runtime_archive(served() / "good.tar.gz");
    make_runtime_archive(served() / "GOOD-UPPER.TAR.GZ");
    make_runtime_archive(served() / "good.tar.zst");
    make_runtime_archive(served() / "cpython.tar.gz", "cpython");
    make_runtime_archive(served() / "old.tar.gz", "python", Answer::Old);
    TempDir docs;
    write_text(docs / "docs" / "readme.txt", "no interpreter");
    make_archive(served() / "empty-runtime.tar.gz", docs.path(), {"docs"});
    fs::copy_file(served() / "good.tar.gz", served() / "good.zip");
    // The server is constructed only after every file above exists, which is why server_ is an
    // optional.
    server_.emplace(served());
  }

  fs::path served() const { return root_ / "served"; }
  fs::path cache() const { return root_ / "data" / "python-cache"; }
  fs::path runtime_dir() const { return root_ / "data" / "python-runtime"; }
  std::string url(const std::string& path) const { return server_->url(path); }
  // A loopback location on refused_port(), for attempts whose connection must fail.
  std::string refused(const std::string& name = "rt.tar.gz") const {
    return "http://127.0.0.1:" + std::to_string(refused_port()) + "/" + name;
  }

  // Walks the given defaults on the app's blocking pool. When OSTREL_PYTHON_RUNTIME_URL is set,
  // the override test below shows it is tried before them.
  Result<RuntimeInfo> stage(std::vector<std::string> defaults) {
    App app = make_app(root_ / "data", root_ / "resources");
    return run_on(app, run_download_stage(app.blocking_pool(), runtime_dir(), cache(),
                                          std::move(defaults)));
  }

  // Temporary download files never outlive their job.
  void expect_cache_clean() const { EXPECT_TRUE(list_names(cache()).empty()); }

  TempDir root_;
  ScopedEnv env_;
  ConsoleCapture console_;
  std::optional<LocalHttpServer> server_;
};

TEST_F(Downloads, DownloadsAndUnpacksByTheLocationsEnding) {
  for (const std::string name : {"good.tar.gz", "good.tar.zst", "GOOD-UPPER.TAR.GZ"}) {
    SCOPED_TRACE(name);
    // Each round unpacks into an empty directory. The upper-case name shows that the ending of a
    // URL is also matched without regard to case.
    fs::remove_all(runtime_dir());
    auto done = download_and_extract(url(name), cache(), runtime_dir());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(::access((runtime_dir() / "python" / "bin" / "python3").c_str(), X_OK), 0);
    EXPECT_TRUE(console_.has_line("⬇️  Downloading Python runtime from " + url(name)));
    expect_cache_clean();
  }
}

TEST_F(Downloads, SingleJobFailuresCarryTheirPhrase) {
  struct Case {
    std::string location;
    std::string prefix;
  };
  // Each case fails in a different phase and its message starts with that phase's phrase: the HTTP
  // status, the connection, the name check, saving a body that ends early, and an unknown scheme.
  const std::vector<Case> cases = {
      {url("missing.tar.gz"), "Bad status downloading runtime: 404 File not found"},
      {refused(), "Download failed: "},
      {url("good.zip"), "Unsupported archive format (expected .tar.gz or .tar.zst)"},
      {url("truncated/good.tar.gz"), "Saving runtime failed: "},
      {"notascheme://x/rt.tar.gz", "Download failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto done = download_and_extract(c.location, cache(), runtime_dir());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.prefix)) << done.error();
    // After every failure the cache holds no temporary file, and no python directory was unpacked.
    expect_cache_clean();
    EXPECT_FALSE(fs::exists(runtime_dir() / "python"));
  }
}

// An archive named like a published build is unpacked only with the
// published bytes, whichever way the location writes the plus.
TEST_F(Downloads, ArchiveNamedLikeAPublishedBuildMustHaveItsDigest) {
  // The file carries the name of a published build, so a pinned digest applies to it. Its bytes
  // are those of good.tar.gz, so the digests differ and nothing is unpacked.
  const std::string name = "cpython-3.11.11+20250106-x86_64-unknown-linux-gnu-install_only.tar.gz";
  fs::copy_file(served() / "good.tar.gz", served() / name);
  const std::string actual = sha256_hex(read_text(served() / name));
  const std::string encoded = "cpython-3.11.11%2B20250106-x86_64-unknown-linux-gnu-install_only.tar.gz";
  // The percent-encoded and the literal plus must select the same pinned digest.
  for (const std::string& location : std::vector<std::string>{url(name), url(encoded)}) {
    SCOPED_TRACE(location);
    auto done = download_and_extract(location, cache(), runtime_dir());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Runtime archive digest mismatch: expected sha256 "
                            "0ebbe8f23f48a87c1e2fd80926d4a248acae3fcd9d1228ad289664ad6fbe9745, got " + actual);
    EXPECT_FALSE(fs::exists(runtime_dir() / "python"));
    expect_cache_clean();
  }
}

// Redirects are followed up to the cap; a loop ends there as a download
// failure, not as a failure to save.
TEST_F(Downloads, RedirectsAreFollowedUpToTheCap) {
  // redirect/N/ answers N + 1 redirects.
  auto within = download_and_extract(url("redirect/9/good.tar.gz"), cache(), runtime_dir());
  ASSERT_TRUE(within) << within.error();
  // redirect/10/ answers 11 redirects, one more than the cap of 10, so the job fails in the
  // download phase. redirect/9/ answers 10, which is still allowed.
  auto beyond = download_and_extract(url("redirect/10/good.tar.gz"), cache(), runtime_dir());
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "Download failed: Maximum (10) redirects followed "
                            "(Number of redirects hit maximum amount)");
  expect_cache_clean();
}

// A server that accepts and never answers, or stops in the middle of the
// body, fails the job once nothing arrives for the stall time.
TEST_F(Downloads, StalledServersFailInBoundedTime) {
  // The address stays zero-initialized with port 0, so bind takes a free loopback port, which
  // getsockname then reads back.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections complete in the backlog, never accepted
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/rt.tar.gz";

  // A one-second stall limit keeps both cases short. The silent listener fails while waiting for a
  // response, and stall/ fails partway through the body, both ending with the timeout text.
  const DownloadLimits limits{.stall_seconds = 1};
  struct Case {
    std::string location;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{silent, "Download failed: "},
                                         {url("stall/good.tar.gz"), "Saving runtime failed: "}}) {
    SCOPED_TRACE(c.location);
    auto done = download_and_extract(c.location, cache(), runtime_dir(), limits);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.prefix)) << done.error();
    EXPECT_TRUE(done.error().ends_with("(Timeout was reached)")) << done.error();
    expect_cache_clean();
  }
  ::close(listener);
}

TEST_F(Downloads, UnwritableCacheFailsAfterTheStatusIsKnown) {
  auto done = download_and_extract(url("good.tar.gz"), root_ / "no-such-cache", runtime_dir());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Create temp file failed: No such file or directory (os error 2)");
  // Against the same missing cache a 404 still reports its status, so the temporary file is
  // created only after a good status arrives.
  auto not_found = download_and_extract(url("gone.tar.gz"), root_ / "no-such-cache", runtime_dir());
  EXPECT_EQ(not_found.error(), "Bad status downloading runtime: 404 File not found");
}

// The override fails on its name, the 404 location fails next, good.tar.zst succeeds, and
// never-tried.tar.gz is never requested.
TEST_F(Downloads, OverrideIsTriedFirstThenTheDefaultsInOrder) {
  env_.set("OSTREL_PYTHON_RUNTIME_URL", url("good.zip"));
  auto runtime = stage({url("missing.tar.gz"), url("good.tar.zst"), url("never-tried.tar.gz")});
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, runtime_dir() / "python" / "bin" / "python3");
  EXPECT_EQ(runtime->home, runtime_dir() / "python");
  EXPECT_TRUE(runtime->managed);
  // The warning appears once at the start, followed by a download line for each attempt and a
  // failure line for each one that failed.
  EXPECT_EQ(console_.lines(),
            (std::vector<std::string>{
                "⚠️  No compatible system Python found, downloading runtime...",
                "⬇️  Downloading Python runtime from " + url("good.zip"),
                "Runtime download from " + url("good.zip") +
                    " failed: Unsupported archive format (expected .tar.gz or .tar.zst)",
                "⬇️  Downloading Python runtime from " + url("missing.tar.gz"),
                "Runtime download from " + url("missing.tar.gz") +
                    " failed: Bad status downloading runtime: 404 File not found",
                "⬇️  Downloading Python runtime from " + url("good.tar.zst"),
            }));
  expect_cache_clean();
}

// Only the last failure, a 404, is named; the refused connections before it are not.
TEST_F(Downloads, AllLocationsFailingEndsWithTheLastError) {
  auto runtime = stage({refused(), url("missing.tar.gz"), refused(), url("also-missing.tar.gz")});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(),
            "Python runtime not found; all downloads failed. Last error: Bad status downloading "
            "runtime: 404 File not found");
}

// Without a network every built-in location fails to resolve its host; the
// final text must still say why the user's own location failed.
TEST_F(Downloads, FinalErrorNamesTheFailedOverrideBesideTheLastError) {
  env_.set("OSTREL_PYTHON_RUNTIME_URL", url("good.zip"));
  auto runtime = stage({url("missing.tar.gz")});
  ASSERT_FALSE(runtime);
  // The override's own failure is appended after the last error, with its location.
  EXPECT_EQ(runtime.error(),
            "Python runtime not found; all downloads failed. Last error: Bad status downloading "
            "runtime: 404 File not found. OSTREL_PYTHON_RUNTIME_URL (" + url("good.zip") +
                ") failed: Unsupported archive format (expected .tar.gz or .tar.zst)");

  // When the override's error is the last one, it is said once.
  auto alone = stage({url("empty-runtime.tar.gz")});
  // The override is still set from above. The only default unpacks without an interpreter and
  // leaves the last error unchanged, so the override's error is the last one and appears only
  // once.
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "Python runtime not found; all downloads failed. Last error: "
                           "Unsupported archive format (expected .tar.gz or .tar.zst)");
}

// With no override and an empty list, the stage asks for the override instead of reporting failed
// downloads.
TEST_F(Downloads, NoLocationAtAllAsksForTheOverride) {
  auto runtime = stage({});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(),
            "Python runtime not found. Set OSTREL_PYTHON_RUNTIME_URL to a valid Python build.");
}

TEST_F(Downloads, PythonOnThePathIsTheLastResort) {
  const fs::path fallback = fake_python(root_ / "empty-path" / "python3");
  // Once every download fails, a python3 on PATH is used, without printing a line.
  auto runtime = stage({refused()});
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->python, fallback);
  EXPECT_FALSE(runtime->managed);
  EXPECT_FALSE(console_.contains("🐍")) << "the last resort prints nothing";

  // Replacing it with an old interpreter turns the fallback's failed version check into the
  // stage's error.
  const fs::path old = fake_python(root_ / "empty-path" / "python3", Answer::Old);
  auto failed = stage({refused()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Python " + kRequired + " required, found 3.9 at " + quoted_path(old));
}

TEST_F(Downloads, OtherLayoutsAreFoundByTheTreeSearch) {
  auto runtime = stage({url("cpython.tar.gz")});
  ASSERT_TRUE(runtime) << runtime.error();
  // The tree search finds the cpython layout and uses it as home.
  EXPECT_EQ(runtime->python, runtime_dir() / "cpython" / "bin" / "python3");
  EXPECT_EQ(runtime->home, runtime_dir() / "cpython");
}

TEST_F(Downloads, ArchiveWithoutInterpreterMovesOnWithoutChangingTheLastError) {
  // An empty runtime after a 404 moves on without replacing the 404 as the last error.
  auto runtime = stage({url("missing.tar.gz"), url("empty-runtime.tar.gz")});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(),
            "Python runtime not found; all downloads failed. Last error: Bad status downloading "
            "runtime: 404 File not found");

  // After an empty archive, a later location is still tried and succeeds.
  auto later = stage({url("empty-runtime.tar.gz"), url("good.tar.gz")});
  ASSERT_TRUE(later) << later.error();
}

TEST_F(Downloads, UnpackedInterpreterOfAnotherVersionEndsTheStage) {
  // old.tar.gz unpacks and its interpreter fails the version check. The stage stops there, so
  // good.tar.gz is never requested.
  auto runtime = stage({url("old.tar.gz"), url("good.tar.gz")});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(), "Python " + kRequired + " required, found 3.9 at " +
                                 quoted_path(runtime_dir() / "python" / "bin" / "python3"));
  EXPECT_FALSE(console_.contains(url("good.tar.gz")));
}

// The four locations are two releases, newest first, each given once with an encoded and once with
// a literal plus.
TEST(DefaultRuntimeLocations, TwoReleasesNewestFirstEachWithEncodedAndLiteralPlus) {
  const auto locations = default_runtime_locations();
  ASSERT_EQ(locations.size(), 4u);
  const std::string base = std::string(kRuntimeReleaseBase) + "/";
  EXPECT_TRUE(locations[0].starts_with(base + "20250106/cpython-" + kRequired + "."));
  EXPECT_NE(locations[0].find("%2B20250106-"), std::string::npos);
  // Builds the literal form of locations[0] by replacing its first %2B with +.
  EXPECT_EQ(locations[1], [&] {
    std::string literal = locations[0];
    literal.replace(literal.find("%2B"), 3, "+");
    return literal;
  }());
  EXPECT_TRUE(locations[2].starts_with(base + "20241016/cpython-" + kRequired + "."));
  EXPECT_NE(locations[2].find("%2B20241016-"), std::string::npos);
  EXPECT_NE(locations[3].find("+20241016-"), std::string::npos);
  for (const auto& location : locations) {
    EXPECT_TRUE(location.ends_with("-install_only.tar.gz")) << location;
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_NE(location.find("-x86_64-unknown-linux-gnu-"), std::string::npos) << location;
    // No built-in download of this build, nor of the same build for 64-bit
    // ARM, is ever unpacked unchecked.
    EXPECT_TRUE(pinned_runtime_digest(location)) << location;
    std::string arm = location;
    // Replaces the first x86_64, six characters long, with aarch64 to name the same build for
    // 64-bit ARM.
    arm.replace(arm.find("x86_64"), 6, "aarch64");
    EXPECT_TRUE(pinned_runtime_digest(arm)) << arm;
#endif
  }
}

}  // namespace
}  // namespace ostrel
