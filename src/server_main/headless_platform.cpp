/*
 * Implements Platform for the windowless server. The data directory is fixed at construction,
 * resources come from resolve_resources_dir, and events go to the one observer. Tray, notification
 * and window calls succeed without effect, while open_path and open_url call their callback at
 * once with a failure.
 */
#include "server_main/headless_platform.h"

#include "core/directories.h"

namespace ostrel::server_main {

HeadlessPlatform::HeadlessPlatform(std::filesystem::path data_dir, Observer observer)
    : data_dir_(std::move(data_dir)), observer_(std::move(observer)) {}

Result<std::filesystem::path> HeadlessPlatform::app_data_dir() { return data_dir_; }

std::filesystem::path HeadlessPlatform::resources_dir() { return resolve_resources_dir(); }

void HeadlessPlatform::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  observer_(event, payload);
}

// The server has no window: its entries are in the file and on the console.
void HeadlessPlatform::emit_json(const std::string& event, std::string_view payload) {
  // Log entries stop here; every other event goes to the base Platform's emit_json.
  if (event != "log-entry") Platform::emit_json(event, payload);
}

Status HeadlessPlatform::create_tray(const std::vector<TrayMenuEntry>&) { return {}; }

Status HeadlessPlatform::set_tray_item_enabled(const std::string&, bool) { return {}; }

Status HeadlessPlatform::show_notification(const std::string&, const std::string&) { return {}; }

// False: there is no window to show.
bool HeadlessPlatform::show_main_window(bool) { return false; }

void HeadlessPlatform::open_path(const std::string&, std::function<void(Status)> done) {
  done(fail("the server has no desktop to open files with"));
}

void HeadlessPlatform::open_url(const std::string&, std::function<void(Status)> done) {
  done(fail("the server has no desktop to open URLs with"));
}

}  // namespace ostrel::server_main
