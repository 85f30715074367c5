/*
 * Downloads a Python runtime archive with libcurl into a temporary file in the cache directory,
 * hashing the body as it is saved, then unpacks it into the runtime directory once the status,
 * save and digest checks pass. default_runtime_locations builds candidate addresses from the
 * release table and target triple and keeps only those with a pinned digest, which
 * pinned_runtime_digest looks up by decoded file name. While a transfer runs, one Transfer object
 * is shared by the header, body and progress callbacks: the header callback records the status
 * line, the body callback judges the status and opens the temporary file on the first chunk, and
 * the progress callback reports through the sink. Errors recorded by callbacks are checked before
 * libcurl's own result code.
 */
#include "python_env/download.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "python_env/archive.h"
#include "python_env/layout.h"
#include "support/console.h"
#include "support/file_write.h"
#include "support/sha256.h"
#include "support/system_error.h"
#include "support/temp_file.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The build target of python-build-standalone for the platform we run on.
constexpr std::string_view kTargetTriple =
#if defined(__APPLE__) && defined(__aarch64__)
    "aarch64-apple-darwin";
#elif defined(__APPLE__) && defined(__x86_64__)
    "x86_64-apple-darwin";
#elif defined(__linux__) && defined(__aarch64__)
    "aarch64-unknown-linux-gnu";
#elif defined(__linux__) && defined(__x86_64__)
    "x86_64-unknown-linux-gnu";
#else
#error "no python-build-standalone target for this platform"
#endif

struct Release {
  std::string_view tag;
  std::string_view python;  // the full version built in that release
};

// The two releases we offer, newest first, with the CPython version each one
// built for a given minor version.
std::vector<Release> releases_for(std::string_view minor) {
  // A minor version not listed here yields no releases, so default_runtime_locations returns an
  // empty list for it.
  if (minor == "3.10") return {{"20250106", "3.10.16"}, {"20241016", "3.10.15"}};
  if (minor == "3.11") return {{"20250106", "3.11.11"}, {"20241016", "3.11.10"}};
  if (minor == "3.12") return {{"20250106", "3.12.8"}, {"20241016", "3.12.7"}};
  if (minor == "3.13") return {{"20250106", "3.13.1"}, {"20241016", "3.13.0"}};
  return {};
}

// The published digests of the default archives: what we download is code we
// are about to run, so it is unpacked only when its bytes are the release's.
struct PinnedArchive {
  std::string_view name;
  std::string_view sha256;
};
// Looked up by the decoded file name, so the "%2B" and "+" spellings of one address find the same
// entry; only these Linux 3.11 archives are listed.
constexpr PinnedArchive kPinnedArchives[] = {
    {"cpython-3.11.11+20250106-x86_64-unknown-linux-gnu-install_only.tar.gz",
     "0ebbe8f23f48a87c1e2fd80926d4a248acae3fcd9d1228ad289664ad6fbe9745"},
    {"cpython-3.11.10+20241016-x86_64-unknown-linux-gnu-install_only.tar.gz",
     "8b50a442b04724a24c1eebb65a36a0c0e833d35374dbdf9c9470d8a97b164cd9"},
    {"cpython-3.11.11+20250106-aarch64-unknown-linux-gnu-install_only.tar.gz",
     "203b39131137f854441d4583ece8eb6567f113ec9c198bf758427e5971863380"},
    {"cpython-3.11.10+20241016-aarch64-unknown-linux-gnu-install_only.tar.gz",
     "803e49259280af0f5466d32829cd9d65a302b0226e424b3f0b261f9daf6aee8f"},
};

// The location's file name with an encoded plus read as "+".
std::string archive_name(std::string_view location) {
  // Example: ".../cpython-3.11.11%2B20250106-x86_64-unknown-linux-gnu-install_only.tar.gz?a=1"
  // loses "?a=1" and the directories, then "%2B" becomes "+"; other percent escapes are kept as
  // they are.
  location = location.substr(0, location.find_first_of("?#"));
  if (const auto slash = location.rfind('/'); slash != std::string_view::npos) {
    location.remove_prefix(slash + 1);
  }
  std::string name;
  for (std::size_t i = 0; i < location.size(); ++i) {
    if (location.substr(i, 3) == "%2B" || location.substr(i, 3) == "%2b") {
      name += '+';
      i += 2;
    } else {
      name += location[i];
    }
  }
  return name;
}

// curl_global_init must run before any handle is made and is not thread-safe, so concurrent
// downloads on the blocking pool share a single call.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// State shared with libcurl's callbacks while one transfer runs.
struct Transfer {
  CURL* handle = nullptr;
  const fs::path* cache_dir = nullptr;
  std::string status_line;  // the last response's status line
  // Each error field is set by a callback that then returns 0, which makes libcurl stop the
  // transfer with a write error.
  std::optional<std::string> bad_status;
  std::optional<std::string> temp_error;
  std::optional<std::string> save_error;
  // Stays empty until the first body chunk passes the status check, so an error response never
  // creates a file.
  std::optional<TempFile> temp;
  Sha256 digest;  // of the body as saved
  std::uint64_t digest_bytes = 0;
  const ProgressSink* progress = nullptr;
  std::string name;  // the archive's file name, for progress reports
  ProgressPacer pacer;

  // An unknown length arrives as total 0 and leaves bytes_total unset.
  SetupProgress report(std::uint64_t done, std::uint64_t total) const {
    SetupProgress out;
    out.step = "runtime";
    out.action = "downloading";
    out.item = name;
    out.bytes_done = done;
    if (total > 0) out.bytes_total = total;
    out.bytes_per_second = pacer.rate(done);
    return out;
  }

  // The body starts: judge the status first, then open the temporary file.
  bool begin_body() {
    // Once the file is open, later chunks skip the status check; download_and_extract also calls
    // this after the transfer for an empty body.
    if (temp) return true;
    if (auto status = error_status()) {
      bad_status = *status;
      return false;
    }
    auto created = TempFile::create_in(*cache_dir);
    if (!created) {
      temp_error = created.error();
      return false;
    }
    temp.emplace(std::move(*created));
    return true;
  }

  // "404 Not Found" for a client or server error status, nothing otherwise.
  std::optional<std::string> error_status() const {
    long code = 0;
    // Without any response the code stays 0 and counts as no error.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 400) return std::nullopt;
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"
    std::string_view line = status_line;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      line.remove_prefix(space + 1);
    }
    // Example: "HTTP/1.1 404 Not Found\r\n" becomes "404 Not Found"; "HTTP/2 404\r\n" becomes
    // "404"; with no status line at all the bare code is used.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty()) return std::to_string(code);
    return std::string(line);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response in a redirect chain overwrites this, so the line kept is the final response's.
  if (line.starts_with("HTTP/")) transfer->status_line = line;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning fewer bytes than offered makes libcurl abort the transfer.
  if (!transfer->begin_body()) return 0;
  if (auto written = write_all(transfer->temp->fd(), data, size * count); !written) {
    transfer->save_error = written.error();
    return 0;
  }
  // Hashed only after a successful write, so the digest covers exactly the bytes on disk.
  transfer->digest.update(std::string_view(data, size * count));
  transfer->digest_bytes += size * count;
  return size * count;
}

int on_transfer_info(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // The final report goes out even when the pacer is not due; nothing is reported before the first
  // byte, and returning 0 lets the transfer go on.
  const bool finished = total > 0 && done == total;
  if (done > 0 && (transfer->pacer.due() || finished)) {
    (*transfer->progress)(
        transfer->report(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total)));
  }
  return 0;
}

// Prefers libcurl's specific message from the error buffer and adds the generic text for the code.
std::string curl_error_text(CURLcode code, const char* detail) {
  if (detail != nullptr && *detail != '\0') {
    return fmt::format("{} ({})", detail, curl_easy_strerror(code));
  }
  return curl_easy_strerror(code);
}

}  // namespace

// Order is newest release first, each with the encoded plus before the literal one; on x86_64
// Linux for 3.11 this gives four addresses.
std::vector<std::string> default_runtime_locations() {
  std::vector<std::string> locations;
  for (const auto& release : releases_for(python_env::kRequiredVersion)) {
    for (std::string_view plus : {"%2B", "+"}) {
      std::string location =
          fmt::format("{}/{}/cpython-{}{}{}-{}-install_only.tar.gz", kRuntimeReleaseBase,
                      release.tag, release.python, plus, release.tag, kTargetTriple);
      if (pinned_runtime_digest(location)) locations.push_back(std::move(location));
    }
  }
  return locations;
}

// Only the file name is compared, so the same archive served from another address is still held to
// its digest.
std::optional<std::string_view> pinned_runtime_digest(std::string_view location) {
  const std::string name = archive_name(location);
  for (const auto& pinned : kPinnedArchives) {
    if (pinned.name == name) return pinned.sha256;
  }
  return std::nullopt;
}

Status download_and_extract(const std::string& location, const fs::path& cache_dir,
                            const fs::path& runtime_dir, const DownloadLimits& limits,
                            const ProgressSink& progress) {
  console_line("⬇️  Downloading Python runtime from " + location);
  init_curl_once();
  std::unique_ptr<CURL, CurlCloser> handle(curl_easy_init());
  if (!handle) return fail("Download failed", "cannot create HTTP client");

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.cache_dir = &cache_dir;
  transfer.name = archive_name(location);
  // on_transfer_info calls the sink without checking it, so the callback is installed only when a
  // sink is given; otherwise libcurl's progress stays off.
  if (progress) {
    transfer.progress = &progress;
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
  }
  // libcurl writes into this buffer during the transfer, so it must outlive curl_easy_perform.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle.get(), CURLOPT_URL, location.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, limits.max_redirects);
  // A redirect never leads to another kind of location than a web address.
  curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  // The transfer is aborted once it stays below stall_bytes_per_second for stall_seconds.
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  // Keeps libcurl's timeouts from using signals, which is needed when transfers run on pool
  // threads.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(handle.get());

  // Checked before the result code because a callback's abort shows up there only as a generic
  // write error.
  if (transfer.bad_status) return fail("Bad status downloading runtime", *transfer.bad_status);
  if (transfer.temp_error) return fail("Create temp file failed", *transfer.temp_error);
  if (transfer.save_error) return fail("Saving runtime failed", *transfer.save_error);
  if (code != CURLE_OK) {
    // A transfer that broke off once the body began failed while saving it; one
    // that never got that far (a stall, a redirect past the cap) failed to download.
    const std::string error = curl_error_text(code, detail);
    // A temporary file exists only if the body began, which separates a broken save from a failed
    // request.
    if (transfer.temp) return fail("Saving runtime failed", error);
    if (auto status = transfer.error_status())
      return fail("Bad status downloading runtime", *status);
    return fail("Download failed", error);
  }
  // An empty body never reached the write callback.
  if (!transfer.begin_body()) {
    // An empty error response lands here, since its status is first judged by this call.
    if (transfer.bad_status) return fail("Bad status downloading runtime", *transfer.bad_status);
    return fail("Create temp file failed", transfer.temp_error.value_or(""));
  }
  // Closing can report a write error that the individual writes did not.
  if (auto closed = transfer.temp->close(); !closed)
    return fail("Saving runtime failed", closed.error());
  // A location whose file name is not pinned skips this comparison.
  if (auto expected = pinned_runtime_digest(location)) {
    const std::string actual = transfer.digest.hex_digest();
    if (actual != *expected) {
      return fail("Runtime archive digest mismatch",
                  fmt::format("expected sha256 {}, got {}", *expected, actual));
    }
  }

  std::error_code error;
  fs::create_directories(runtime_dir, error);
  if (error) return fail("Create runtime dir failed", os_error_text(error));
  // `transfer.temp` removes the temporary file on every way out of this job.
  UniqueFd archive(::open(transfer.temp->path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.valid()) return fail("Open temp runtime failed", os_error_text(errno));
  if (progress) {
    // Done and total are both the saved byte count, so the screen shows a full bar while
    // unpacking.
    SetupProgress unpacking = transfer.report(transfer.digest_bytes, transfer.digest_bytes);
    unpacking.action = "unpacking";
    progress(unpacking);
  }
  // The address serves as the name whose ending selects gzip or Zstandard.
  return extract_archive_from_reader(std::move(archive), runtime_dir, location);
}

}  // namespace ostrel
