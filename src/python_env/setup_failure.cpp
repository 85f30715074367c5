/*
 * Turns an initialisation error text, plus pip's last output lines, into one of a few fixed
 * sentences and a verdict on whether Retry can help. Fixed prefixes of the error tell which kind
 * of step failed. Case-insensitive phrase searches over the error and the details tell the cause.
 * A process-wide slot guarded by a mutex holds the details that a failed pip run stores, so the
 * writer and the reader need not be on the same thread.
 */
#include "python_env/setup_failure.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace ostrel {

namespace {

constexpr const char* kNetwork =
    "Ostrel could not download what it needs: there is no network connection, or the package "
    "index or download server cannot be reached. Check the connection and press Retry.";
constexpr const char* kDisk =
    "The disk is full: there is not enough free space in Ostrel's data directory. Free some "
    "space and press Retry.";
constexpr const char* kDigest =
    "A download did not match its published digest, so it was not used. It may have been "
    "damaged on the way; press Retry to download it again.";
constexpr const char* kPip =
    "Installing the speech packages failed. The details below show pip's last messages; "
    "press Retry to try again.";
constexpr const char* kFinal =
    "Retry cannot mend this: it needs a change on this machine. Quit Ostrel, fix the cause "
    "(the details and the log say more) and start it again.";

// Compares each byte after std::tolower, so "timed out" also finds "TIMED OUT".
bool contains(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

bool any_of(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](auto part) { return contains(text, part); });
}

bool disk_full(std::string_view text) {
  return any_of(text, {"No space left on device", "os error 28", "Not enough free space",
                       "Disk quota exceeded"});
}

bool digest_mismatch(std::string_view text) {
  return any_of(text, {"digest mismatch", "DO NOT MATCH THE HASHES", "hash mismatch"});
}

bool network_trouble(std::string_view text) {
  return any_of(text, {"Could not resolve",
                       "Failed to establish a new connection",
                       "Connection refused",
                       "Connection reset",
                       "Max retries exceeded",
                       "timed out",
                       "Temporary failure in name resolution",
                       "NewConnectionError",
                       "ConnectionError",
                       "Network is unreachable",
                       "No route to host",
                       "Couldn't connect",
                       "Could not connect",
                       "offline",
                       "LocalEntryNotFound",
                       "Could not find a version that satisfies",
                       "No matching distribution",
                       "Bad status downloading runtime",
                       "Download failed",
                       "Saving runtime failed"});
}

// Function-local statics are built on first use, so the mutex and the slot exist whenever a caller
// first reaches them.
std::mutex& details_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& details_slot() {
  static std::string details;
  return details;
}

}  // namespace

SetupAdvice advise_setup_failure(std::string_view error, std::string_view details) {
  const bool downloading = error.starts_with("Download failed") ||
                           error.starts_with("Bad status downloading runtime") ||
                           error.starts_with("Saving runtime failed") ||
                           error.starts_with("Runtime archive digest mismatch") ||
                           error.starts_with("Python runtime not found; all downloads failed");
  const bool pip = error.starts_with("pip upgrade failed") ||
                   error.starts_with("pip install requirements failed");
  // The pipeline fetches the model and its voices on first use.
  const bool model = error.starts_with("Failed to initialize pipeline");

  // Disk space is judged first. A full disk named in the error always wins, while the details,
  // being pip's output, count only for pip and model errors. For example, "pip install
  // requirements failed with status 1" with "No space left on device" in the details gives kDisk.
  if (disk_full(error) || ((pip || model) && disk_full(details))) return {kDisk, true};
  // Download errors count as network trouble unless a digest mismatch is named. Pip and model
  // errors need a network phrase to get there; otherwise a pip error gets kPip and a model error
  // falls to kFinal.
  if (downloading || pip || model) {
    if (digest_mismatch(error) || digest_mismatch(details)) return {kDigest, true};
    if (downloading || network_trouble(error) || network_trouble(details)) return {kNetwork, true};
    if (pip) return {kPip, true};
  }
  // This includes "Python runtime not found. Set OSTREL_PYTHON_RUNTIME_URL..." (no download
  // failed), which is not retryable.
  return {kFinal, false};
}

void set_setup_failure_details(std::string details) {
  std::lock_guard lock(details_mutex());
  details_slot() = std::move(details);
}

// Returns a copy taken under the lock, never a reference into the shared slot.
std::string setup_failure_details() {
  std::lock_guard lock(details_mutex());
  return details_slot();
}

}  // namespace ostrel
