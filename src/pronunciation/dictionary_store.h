// pronunciations.json in the data directory, shared by the window and
// ostrel-server: each look costs one stat(2), and the file is read again when
// it changed, so a hand edit counts from the next request. Writes replace the
// file atomically under a lock file beside it; a file that does not parse is
// never overwritten in place but renamed aside and reported.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "pronunciation/dictionary.h"
#include "support/result.h"

namespace ostrel {

inline constexpr const char* kPronunciationsLockFileName = "pronunciations.json.lock";

struct PronunciationsState {
  std::shared_ptr<const PronunciationDictionary> dictionary;  // never null
  // Set once a broken file was renamed aside in this process, until the next save.
  std::optional<std::string> error;
};

// The dictionary as the file stands now; a missing file is an empty one. A
// file that does not parse or breaks the caps becomes
// "pronunciations.json.broken-<UTC time>", with an error log entry saying
// where, and the dictionary is empty. A file that cannot be read for another
// reason keeps the dictionary read last.
PronunciationsState current_pronunciations(const App& app);

// The same, with `error` also telling of a broken file that another process
// (the window or ostrel-server on the same data directory) kept aside after
// the last save. Lists the directory: for the pages and routes that show the
// dictionary, not for every generation.
PronunciationsState pronunciations_with_report(const App& app);

// {"entries": [...], "error": null or text, "phonemeLanguages": ["a", "b"]}:
// what the window's Pronunciation page and GET /pronunciations show.
nlohmann::ordered_json pronunciations_json(const PronunciationsState& state);

// Replaces every entry (already checked), written atomically under the lock.
Result<std::shared_ptr<const PronunciationDictionary>> save_pronunciations(
    const App& app, std::vector<PronunciationEntry> entries);

}  // namespace ostrel
