#include "core/api_key_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <tuple>

#include "core/settings_store.h"

namespace ostrel {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Timestamps advance in clock ticks, so two writes within one tick can leave
// equal stamps; a file changed that recently is read again on every request.
constexpr std::int64_t kSettleNs = 1'000'000'000;

bool changed_recently(const FileStamp& stamp) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return now_ns - stamp.changed_ns < kSettleNs;
}

}  // namespace

std::optional<std::string> current_api_key(const App& app) {
  auto [pinned, key, read_from] = app.state().with_lock([](AppState& state) {
    return std::tuple(state.api_key_pinned, state.api_key, state.api_key_read_from);
  });
  if (pinned) return key;
  auto dir = app.app_data_dir();
  if (!dir) return key;
  const std::filesystem::path file = *dir / kSettingsFileName;

  FileStamp stamp;
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    stamp = {.device = info.st_dev,
             .inode = info.st_ino,
             .modified_ns = nanoseconds(info.st_mtim),
             .changed_ns = nanoseconds(info.st_ctim),
             .size = info.st_size};
  } else if (errno != ENOENT) {
    return key;
  }
  if (read_from && *read_from == stamp && !changed_recently(stamp)) return key;

  if (stamp.size >= 0) {
    // Read after the stat: a change in between is seen again next time.
    auto store = read_store(file);
    if (!store) return key;
    key = stored_api_key(*store);
  } else {
    key.reset();
  }
  app.state().with_lock([&](AppState& state) {
    if (state.api_key_pinned) return;
    state.api_key = key;
    state.api_key_read_from = stamp;
  });
  return key;
}

}  // namespace ostrel
