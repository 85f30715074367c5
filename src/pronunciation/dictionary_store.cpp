/*
 * Keeps one cached dictionary per data directory and reads pronunciations.json again only when its
 * stamp differs from the cached one or changed recently. current_pronunciations stats the file,
 * then reads and parses it outside the cache mutex. On a parse or size failure it renames the file
 * aside under the lock file, then caches an empty dictionary together with an error.
 * save_pronunciations writes under the same lock file, then stores the new dictionary and stamp
 * and clears the error. pronunciations_with_report also lists the directory to find files kept
 * aside after the file's last change.
 */
#include "pronunciation/dictionary_store.h"

#include <ctime>
#include <map>
#include <mutex>

#include "core/logger.h"
#include "pronunciation/dictionary_file.h"
#include "support/atomic_file.h"
#include "support/file_lock.h"
#include "support/file_read.h"
#include "support/file_stamp.h"
#include "support/system_error.h"
#include "support/text_format.h"

namespace ostrel {

namespace {

// read_from is the stamp of the file the dictionary came from. It starts empty, so the first look
// always reads. The dictionary starts as an empty one, so a state taken before any read still
// holds a dictionary.
struct Cached {
  std::optional<FileStamp> read_from;
  std::shared_ptr<const PronunciationDictionary> dictionary =
      std::make_shared<const PronunciationDictionary>(std::vector<PronunciationEntry>{});
  std::optional<std::string> error;
};

// One per data directory: tests run several applications in one process.
std::mutex cache_mutex;
std::map<std::filesystem::path, Cached> cache;

PronunciationsState state_of(const Cached& cached) { return {cached.dictionary, cached.error}; }

// Year first, down to seconds, with fixed widths, so the names of kept-aside files sort as text in
// time order; kept_aside_since relies on this when it compares names.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Renames a broken file aside under the lock, unless a writer replaced it
// since it was read. The error text, or nothing when the file moved on.
std::optional<std::string> keep_aside(const App& app, const std::filesystem::path& dir,
                                      const FileStamp& read_from, const std::string& cause) {
  auto lock = FileLock::acquire(dir / kPronunciationsLockFileName);
  if (!lock) return "Failed to lock the pronunciation dictionary: " + lock.error();
  const std::filesystem::path file = dir / kPronunciationsFileName;
  // A missing file or a different stamp means a writer replaced the file since it was read;
  // renaming now would move the new file aside, so nothing is done and the caller reads again.
  if (auto now = stamp_file(file); !now || !(*now == read_from)) return std::nullopt;
  std::filesystem::path aside;
  // Two renames in the same second would share a name: the second gets "-2", the third "-3", and
  // so on.
  for (int attempt = 1;; ++attempt) {
    aside = dir / (std::string(kPronunciationsFileName) + ".broken-" + utc_stamp() +
                   (attempt == 1 ? "" : "-" + std::to_string(attempt)));
    std::error_code missing;
    if (!std::filesystem::exists(aside, missing)) break;
  }
  std::error_code error;
  // If the rename fails, for example in a read-only directory, an error text is still returned,
  // and the caller empties the dictionary either way.
  std::filesystem::rename(file, aside, error);
  std::string text =
      "The pronunciation dictionary " + quoted_path(file) + " is broken (" + cause + ")";
  if (error) {
    text += " and could not be moved aside: " + os_error_text(error);
  } else {
    text += "; it was kept as " + quoted_path(aside) + " and the dictionary is empty";
  }
  log(app, LogEntry::make(LogLevel::Error, LogCategory::System, text));
  return text;
}

// The newest file kept aside whose rename (its change time) came after the
// dictionary file's last change, or nothing.
std::optional<std::filesystem::path> kept_aside_since(const std::filesystem::path& dir,
                                                      const FileStamp& file) {
  const std::string prefix = std::string(kPronunciationsFileName) + ".broken-";
  std::optional<std::filesystem::path> newest;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = item.path().filename().string();
    // All names share the prefix and carry the sortable time, so a name that sorts no later than
    // the newest so far is skipped without a stat. A plain name sorts before its "-2" form.
    if (!name.starts_with(prefix) || (newest && name <= newest->filename().string())) continue;
    auto stamp = stamp_file(item.path());
    // A negative size marks a missing file. An aside file that vanished is skipped, and when the
    // dictionary file itself is missing, every aside file counts.
    if (stamp && stamp->size >= 0 && (file.size < 0 || stamp->changed_ns > file.changed_ns))
      newest = item.path();
  }
  return newest;
}

}  // namespace

PronunciationsState current_pronunciations(const App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return {};
  const std::filesystem::path file = *dir / kPronunciationsFileName;
  // A failed stat, with no value at all, returns the cached state unchanged.
  auto stamp = stamp_file(file);
  {
    std::lock_guard lock(cache_mutex);
    Cached& cached = cache[*dir];
    // An equal stamp reuses the cache, but a read is still forced while changed_recently holds for
    // the stamp.
    if (!stamp || (cached.read_from == *stamp && !changed_recently(*stamp)))
      return state_of(cached);
  }

  // Read outside the cache's lock; a change after the stat is seen next time.
  std::optional<std::vector<PronunciationEntry>> entries;
  std::optional<std::string> broken;
  // A negative size means the file is missing: an empty dictionary and no error.
  if (stamp->size < 0) {
    entries.emplace();
  } else if (static_cast<std::uint64_t>(stamp->size) > kMaxPronunciationsFileBytes) {
    broken = "larger than " + std::to_string(kMaxPronunciationsFileBytes) + " bytes";
  } else if (auto text = read_regular_file(file, kMaxPronunciationsFileBytes); !text) {
    std::lock_guard lock(cache_mutex);
    return state_of(cache[*dir]);
  } else if (auto parsed = parse_pronunciations_file(*text); !parsed) {
    broken = parsed.error();
  } else {
    entries = std::move(*parsed);
  }

  std::optional<std::string> error;
  if (broken) {
    error = keep_aside(app, *dir, *stamp, *broken);
    // When keep_aside returns nothing, the file changed since the stat, so this starts over and
    // reads the new file.
    if (!error) return current_pronunciations(app);  // replaced meanwhile: read the new one
    entries.emplace();
  }
  auto dictionary = std::make_shared<const PronunciationDictionary>(std::move(*entries));
  std::lock_guard lock(cache_mutex);
  Cached& cached = cache[*dir];
  // Kept aside, the file is gone; left in place (a read-only directory), it
  // is not read and reported again until it changes.
  cached.read_from = broken ? stamp_file(file).value_or(FileStamp{}) : *stamp;
  cached.dictionary = std::move(dictionary);
  // The error is only ever set here, never cleared. A good read after a kept-aside file keeps the
  // earlier error until save_pronunciations resets it.
  if (error) cached.error = std::move(error);
  return state_of(cached);
}

PronunciationsState pronunciations_with_report(const App& app) {
  PronunciationsState state = current_pronunciations(app);
  auto dir = app.app_data_dir();
  // An error already known in this process is returned as is. Otherwise only a file kept aside
  // after the file's last change counts, since a save changes the file and so hides older aside
  // files.
  if (state.error || !dir) return state;
  auto stamp = stamp_file(*dir / kPronunciationsFileName);
  if (!stamp) return state;
  if (auto aside = kept_aside_since(*dir, *stamp)) {
    state.error = "The pronunciation dictionary was broken; it was kept as " + quoted_path(*aside) +
                  " and the dictionary was emptied";
  }
  return state;
}

nlohmann::ordered_json pronunciations_json(const PronunciationsState& state) {
  nlohmann::ordered_json json;
  json["entries"] = state.dictionary ? entries_to_json(state.dictionary->entries())
                                     : nlohmann::ordered_json::array();
  // The key is always present: null when there is no error.
  json["error"] = state.error ? nlohmann::ordered_json(*state.error) : nullptr;
  json["phonemeLanguages"] = phoneme_languages_json();
  return json;
}

Result<std::shared_ptr<const PronunciationDictionary>> save_pronunciations(
    const App& app, std::vector<PronunciationEntry> entries) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ignored;
  // Errors are ignored here; a directory that still does not exist fails at the lock or the write.
  std::filesystem::create_directories(*dir, ignored);
  const std::filesystem::path file = *dir / kPronunciationsFileName;
  auto dictionary = std::make_shared<const PronunciationDictionary>(std::move(entries));
  {
    auto lock = FileLock::acquire(*dir / kPronunciationsLockFileName);
    if (!lock) return fail("Failed to save the pronunciation dictionary", lock.error());
    const std::string text = pronunciations_file_text(dictionary->entries());
    // What could not be read back would be kept aside as broken at the next look.
    if (text.size() > kMaxPronunciationsFileBytes) {
      return fail("Failed to save the pronunciation dictionary",
                  "larger than " + std::to_string(kMaxPronunciationsFileBytes) + " bytes");
    }
    auto written = write_file_atomically(file, text, 0644);
    if (!written) return fail("Failed to save the pronunciation dictionary", written.error());
  }
  // The stamp is taken after the lock is released. Caching it lets the next look find the cache
  // current instead of reading back what was just written. A failed stat leaves read_from empty,
  // which forces a read.
  auto stamp = stamp_file(file);
  std::lock_guard lock(cache_mutex);
  Cached& cached = cache[*dir];
  cached.read_from = stamp ? std::optional<FileStamp>(*stamp) : std::nullopt;
  cached.dictionary = dictionary;
  cached.error.reset();
  return dictionary;
}

}  // namespace ostrel
