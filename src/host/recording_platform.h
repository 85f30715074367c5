// A platform without a display: directories as the application resolves them
// (or as given), and every event, tray change, notification and window request
// handed to one observer. Serves the headless host and the tests.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/platform.h"

namespace ostrel {

struct PlatformRecord {
  enum class Kind { Event, Tray, Notification, Window, Open } kind;
  std::string name;                // event name, notification title, "path" or "url"
  nlohmann::ordered_json payload;  // event payload, tray states, notification body, opened target
};

class RecordingPlatform : public Platform {
 public:
  using Observer = std::function<void(const PlatformRecord&)>;

  // Unset directories resolve like the application's.
  RecordingPlatform(Observer observer, std::optional<std::filesystem::path> data_dir = {},
                    std::optional<std::filesystem::path> resources_dir = {});

  Result<std::filesystem::path> app_data_dir() override;
  std::filesystem::path resources_dir() override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  Status create_tray(const std::vector<TrayMenuEntry>& entries) override;
  Status set_tray_item_enabled(const std::string& id, bool enabled) override;
  Status show_notification(const std::string& title, const std::string& body) override;
  bool show_main_window(bool unminimize) override;
  // Recorded and answered at once: nothing is opened.
  void open_path(const std::string& path, std::function<void(Status)> done) override;
  void open_url(const std::string& url, std::function<void(Status)> done) override;

 private:
  Observer observer_;
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> resources_dir_;
  std::mutex mutex_;
  std::map<std::string, bool> tray_;
};

}  // namespace ostrel
