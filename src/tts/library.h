// The audio library: the "tts" directory with one "<uuid>.wav" and one
// "<uuid>.json" sidecar per saved clip. The directory listing is the library;
// nothing is cached between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

// What a sidecar records about its clip.
struct TtsFileMetadata {
  std::string text;
  std::string voice;
  float speed = 1.0f;
  std::uint64_t created_at = 0;  // milliseconds since the Unix epoch, at saving

  bool operator==(const TtsFileMetadata&) const = default;
};

// The sidecar text: pretty JSON, keys in field order, two-space indent, no
// final line break, non-ASCII characters written as UTF-8.
std::string sidecar_text(const TtsFileMetadata& metadata);
// Reads a sidecar: an object with the four keys (others ignored) or an array
// of the four values in key order. Anything else (invalid JSON or UTF-8, wrong
// types, a missing or repeated key, trailing text) gives nullopt.
std::optional<TtsFileMetadata> parse_sidecar(std::string_view text);
nlohmann::ordered_json to_json(const TtsFileMetadata& metadata);

// One clip as the listing shows it.
struct TtsFileInfo {
  std::string file_path;  // invalid UTF-8 replaced by U+FFFD
  std::string file_name;  // empty when the name is not valid UTF-8
  std::uint64_t created_at = 0;  // file-system birth time (else modification time), ms
  std::uint64_t file_size = 0;
  std::optional<TtsFileMetadata> metadata;
};

nlohmann::ordered_json to_json(const TtsFileInfo& info);

// <app data>/tts, created with its parents when missing.
Result<std::filesystem::path> get_tts_storage_dir(const App& app);
// Saves a new clip as "<uuid>.wav" with its sidecar "<uuid>.json" in the
// storage directory and returns the clip's path. A failed sidecar is not an
// error: a clip without one is still a clip.
Result<std::filesystem::path> save_clip(const App& app, std::string_view wav,
                                        const TtsFileMetadata& metadata);
// Every entry named "*.wav" in the directory, newest first (stable for equal times).
Result<std::vector<TtsFileInfo>> list_tts_files(const App& app);
Result<std::vector<TtsFileInfo>> list_tts_files_in(const std::filesystem::path& dir);
// The whole file; "Failed to read TTS file: " + the system's error text.
Result<std::vector<std::uint8_t>> read_tts_file(const std::filesystem::path& path);
// Removes the file and then its sidecar; a path that does not exist is not an error.
Status delete_tts_file(const std::filesystem::path& path);

// The clip's sidecar path: the extension replaced by "json" (appended when
// the name has none).
std::filesystem::path sidecar_path(const std::filesystem::path& audio_path);

}  // namespace ostrel
