/*
 * Implements the platform without a display. Events, notifications, window requests and open
 * requests become PlatformRecords handed to the observer, and open requests complete at once with
 * success. Tray states live in a map guarded by mutex_: create_tray fills it and
 * set_tray_item_enabled changes it. The observer hears of the change only when restart_server is
 * set, matching the start, stop, restart order of update_tray_menu. Directories not given fall
 * back to the application's own resolution.
 */
#include "host/recording_platform.h"

#include "core/directories.h"

namespace ostrel {

RecordingPlatform::RecordingPlatform(Observer observer,
                                     std::optional<std::filesystem::path> data_dir,
                                     std::optional<std::filesystem::path> resources_dir)
    : observer_(std::move(observer)),
      data_dir_(std::move(data_dir)),
      resources_dir_(std::move(resources_dir)) {}

Result<std::filesystem::path> RecordingPlatform::app_data_dir() {
  if (data_dir_) return *data_dir_;
  return resolve_app_data_dir();
}

std::filesystem::path RecordingPlatform::resources_dir() {
  return resources_dir_ ? *resources_dir_ : resolve_resources_dir();
}

void RecordingPlatform::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  observer_({PlatformRecord::Kind::Event, event, payload});
}

Status RecordingPlatform::create_tray(const std::vector<TrayMenuEntry>& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries) {
    // Entries with an empty id are not tracked; a repeated id keeps the later entry's state.
    if (!entry.id.empty()) tray_[entry.id] = entry.enabled;
  }
  return {};
}

Status RecordingPlatform::set_tray_item_enabled(const std::string& id, bool enabled) {
  nlohmann::ordered_json states;
  {
    std::lock_guard lock(mutex_);
    auto item = tray_.find(id);
    // Setting an item before create_tray has registered it fails here.
    if (item == tray_.end()) return fail("no tray item " + id);
    item->second = enabled;
    // The server items are always set as a group ending with restart; report
    // the group once it is complete.
    if (id != "restart_server") return {};
    // A server item that create_tray never registered is inserted as disabled by tray_[key].
    for (const char* key : {"start_server", "stop_server", "restart_server"})
      states[key] = tray_[key];
  }
  // Called after the lock is released, so an observer that calls back into this platform does not
  // deadlock on the non-recursive mutex_.
  observer_({PlatformRecord::Kind::Tray, "tray", states});
  return {};
}

Status RecordingPlatform::show_notification(const std::string& title, const std::string& body) {
  observer_({PlatformRecord::Kind::Notification, title, body});
  return {};
}

bool RecordingPlatform::show_main_window(bool unminimize) {
  observer_({PlatformRecord::Kind::Window, "main", {{"shown", true}, {"unminimized", unminimize}}});
  return true;
}

void RecordingPlatform::open_path(const std::string& path, std::function<void(Status)> done) {
  observer_({PlatformRecord::Kind::Open, "path", path});
  done({});
}

void RecordingPlatform::open_url(const std::string& url, std::function<void(Status)> done) {
  observer_({PlatformRecord::Kind::Open, "url", url});
  done({});
}

}  // namespace ostrel
