#include "tts/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "support/console.h"
#include "support/file_read.h"
#include "support/json_limits.h"
#include "support/numbers.h"
#include "support/system_error.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "support/json_text.h"

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 4> kSidecarKeys = {"text", "voice", "speed", "created_at"};

// The part after the last dot; none for a name whose only dot is its first character.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

// serde-style float text: shortest round trip with a decimal point; JSON has
// no form for infinities and NaN.
std::string json_float(float value) {
  if (!std::isfinite(value)) return "null";
  return float_text_with_point(value);
}

bool read_field(const nlohmann::json& value, std::size_t index, TtsFileMetadata& out) {
  switch (index) {
    case 0:
      if (!value.is_string()) return false;
      out.text = value.get<std::string>();
      return true;
    case 1:
      if (!value.is_string()) return false;
      out.voice = value.get<std::string>();
      return true;
    case 2:
      if (!value.is_number()) return false;
      // A speed past the float range would be written back as null, which no
      // longer reads: such a sidecar is not ours.
      if (const auto speed = narrow_to_finite_float(value.get<double>())) {
        out.speed = *speed;
        return true;
      }
      return false;
    default:
      if (!value.is_number_unsigned()) return false;
      out.created_at = value.get<std::uint64_t>();
      return true;
  }
}

// Sidecars are a few hundred bytes; the cap leaves room for the longest text a
// command can carry, escaped. A sidecar past either cap counts as unreadable.
constexpr JsonLimits kSidecarLimits{.max_bytes = 64 * 1024 * 1024, .max_depth = 16};

// The sidecar's text, or nullopt when it is missing or cannot be read as a
// regular file within the cap; each such sidecar but a missing one is
// reported, and only its clip loses its metadata.
std::optional<std::string> read_sidecar_at(int dir_fd, const std::string& name) {
  auto text = read_regular_file_at(dir_fd, name, kSidecarLimits.max_bytes);
  if (text) return std::move(*text);
  if (text.error() != os_error_text(ENOENT)) {
    console_line("⚠️ Skipped sidecar " + quoted_path(lossy_utf8(name)) + ": " + text.error());
  }
  return std::nullopt;
}

std::uint64_t millis(std::int64_t seconds, std::uint32_t nanos) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + nanos / 1'000'000;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string sidecar_text(const TtsFileMetadata& metadata) {
  std::string out = "{\n  \"text\": ";
  out += compact_json(nlohmann::json(metadata.text));
  out += ",\n  \"voice\": ";
  out += compact_json(nlohmann::json(metadata.voice));
  out += ",\n  \"speed\": ";
  out += json_float(metadata.speed);
  out += ",\n  \"created_at\": ";
  out += std::to_string(metadata.created_at);
  out += "\n}";
  return out;
}

std::optional<TtsFileMetadata> parse_sidecar(std::string_view text) {
  // A byte order mark is not JSON, though the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!check_json_limits(text, kSidecarLimits)) return std::nullopt;
  std::array<bool, 4> seen{};
  bool repeated = false;
  auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& key) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && key.is_string()) {
      const auto& name = key.get_ref<const std::string&>();
      for (std::size_t i = 0; i < kSidecarKeys.size(); ++i) {
        if (name == kSidecarKeys[i]) {
          if (seen[i]) repeated = true;
          seen[i] = true;
        }
      }
    }
    return true;
  };
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch_keys, false);
  if (value.is_discarded() || repeated) return std::nullopt;

  TtsFileMetadata metadata;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kSidecarKeys.size(); ++i) {
      auto field = value.find(kSidecarKeys[i]);
      if (field == value.end() || !read_field(*field, i, metadata)) return std::nullopt;
    }
    return metadata;
  }
  if (value.is_array() && value.size() == kSidecarKeys.size()) {
    for (std::size_t i = 0; i < kSidecarKeys.size(); ++i) {
      if (!read_field(value[i], i, metadata)) return std::nullopt;
    }
    return metadata;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const TtsFileMetadata& metadata) {
  nlohmann::ordered_json value;
  value["text"] = metadata.text;
  value["voice"] = metadata.voice;
  value["speed"] = std::isfinite(metadata.speed) ? nlohmann::ordered_json(shortest_double(metadata.speed))
                                                 : nlohmann::ordered_json();
  value["created_at"] = metadata.created_at;
  return value;
}

nlohmann::ordered_json to_json(const TtsFileInfo& info) {
  nlohmann::ordered_json value;
  value["file_path"] = info.file_path;
  value["file_name"] = info.file_name;
  value["created_at"] = info.created_at;
  value["file_size"] = info.file_size;
  value["metadata"] = info.metadata ? to_json(*info.metadata) : nlohmann::ordered_json();
  return value;
}

std::filesystem::path sidecar_path(const std::filesystem::path& audio_path) {
  std::filesystem::path sidecar = audio_path;
  return sidecar.replace_extension("json");
}

Result<std::filesystem::path> get_tts_storage_dir(const App& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("Failed to get app data dir", data_dir.error());
  std::filesystem::path dir = *data_dir / "tts";
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail("Failed to create TTS storage directory", os_error_text(error));
  }
  return dir;
}

Result<std::vector<TtsFileInfo>> list_tts_files(const App& app) {
  auto dir = get_tts_storage_dir(app);
  if (!dir) return fail(dir.error());
  return list_tts_files_in(*dir);
}

Result<std::vector<TtsFileInfo>> list_tts_files_in(const std::filesystem::path& dir) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return fail("Failed to read TTS directory", os_error_text(errno));
  const int dir_fd = ::dirfd(listing.get());
  std::string prefix = dir.native();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';

  std::vector<TtsFileInfo> files;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    const auto dot = extension_dot(name);
    if (!dot || name.substr(*dot + 1) != "wav") continue;

    TtsFileInfo info;
    if (is_valid_utf8(name)) info.file_name = name;
    struct statx meta {};
    if (::statx(dir_fd, entry->d_name, AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_BTIME | STATX_MTIME,
                &meta) == 0) {
      info.file_size = meta.stx_size;
      if (meta.stx_mask & STATX_BTIME) {
        info.created_at = millis(meta.stx_btime.tv_sec, meta.stx_btime.tv_nsec);
      } else if (meta.stx_mask & STATX_MTIME) {
        info.created_at = millis(meta.stx_mtime.tv_sec, meta.stx_mtime.tv_nsec);
      }
    }
    std::string sidecar(name.substr(0, *dot));
    sidecar += ".json";
    if (auto text = read_sidecar_at(dir_fd, sidecar)) info.metadata = parse_sidecar(*text);

    std::string path = prefix;
    path += name;
    info.file_path = lossy_utf8(path);
    files.push_back(std::move(info));
  }
  std::stable_sort(files.begin(), files.end(), [](const TtsFileInfo& a, const TtsFileInfo& b) {
    return a.created_at > b.created_at;
  });
  return files;
}

Result<std::vector<std::uint8_t>> read_tts_file(const std::filesystem::path& path) {
  constexpr const char* kPhrase = "Failed to read TTS file";
  if (has_embedded_nul(path)) return fail(kPhrase, "path contains a NUL character");
  // Opened without blocking: a FIFO named like a clip must not hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(kPhrase, os_error_text(errno));
  std::vector<std::uint8_t> data;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(kPhrase, os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(kPhrase, S_ISDIR(info.st_mode) ? os_error_text(EISDIR) : "not a regular file");
  }
  // The size is only a hint (a sparse file may claim any size); the data read decides.
  data.reserve(std::min<std::uint64_t>(info.st_size, 256u * 1024 * 1024));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail("Failed to read TTS file", os_error_text(error));
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  ::close(fd);
  return data;
}

Status delete_tts_file(const std::filesystem::path& path) {
  // The system would see only the part before the NUL: another file.
  if (has_embedded_nul(path)) return fail("Failed to delete TTS file", "path contains a NUL character");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) return fail("Failed to delete TTS file", os_error_text(errno));
  const std::filesystem::path sidecar = sidecar_path(path);
  if (::stat(sidecar.c_str(), &info) == 0) ::unlink(sidecar.c_str());
  console_line("🗑️ Deleted TTS file: " + quoted_path(path));
  return {};
}

}  // namespace ostrel
