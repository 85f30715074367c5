/*
 * Returns the API key and caches it in AppState. The settings store is read again only when its
 * stamp differs from the cached stamp or changed recently. A key pinned meanwhile is never
 * overwritten.
 */
#include "core/api_key_source.h"

#include <tuple>

#include "core/settings_store.h"

namespace ostrel {

std::optional<std::string> current_api_key(const App& app) {
  auto [pinned, key, read_from] = app.state().with_lock([](AppState& state) {
    return std::tuple(state.api_key_pinned, state.api_key, state.api_key_read_from);
  });
  if (pinned) return key;
  auto dir = app.app_data_dir();
  if (!dir) return key;
  const std::filesystem::path file = *dir / kSettingsFileName;

  auto stamped = stamp_file(file);
  if (!stamped) return key;
  const FileStamp stamp = *stamped;
  if (read_from && *read_from == stamp && !changed_recently(stamp)) return key;

  // A negative size clears the key.
  if (stamp.size >= 0) {
    // Read after the stat: a change in between is seen again next time.
    auto store = read_store(file);
    if (!store) return key;
    key = stored_api_key(*store);
  } else {
    key.reset();
  }
  app.state().with_lock([&](AppState& state) {
    // A key pinned while the file was being read wins, and this result is dropped.
    if (state.api_key_pinned) return;
    state.api_key = key;
    state.api_key_read_from = stamp;
  });
  return key;
}

}  // namespace ostrel
