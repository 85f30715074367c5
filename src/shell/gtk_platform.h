// The core's platform on GTK: events into the web view, the tray indicator,
// libnotify and the main window. Callable from any thread; GTK work is handed
// to the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app.h"
#include "core/platform.h"
#include "shell/tray_indicator.h"

namespace ostrel::shell {

class MainWindow;

class GtkPlatform : public Platform {
 public:
  struct Hooks {
    std::filesystem::path tray_icon;                       // PNG file for the tray
    std::function<void(const std::string&)> on_menu_item;  // a chosen tray item
    std::function<void()> on_quit;                         // the tray's "Quit"
  };

  explicit GtkPlatform(Hooks hooks);

  // Main thread; the window is created after the platform and lives as long.
  void attach_window(MainWindow* window);

  Result<std::filesystem::path> app_data_dir() override;
  std::filesystem::path resources_dir() override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void emit_json(const std::string& event, std::string_view payload) override;
  Status create_tray(const std::vector<TrayMenuEntry>& entries) override;
  Status set_tray_item_enabled(const std::string& id, bool enabled) override;
  Status show_notification(const std::string& title, const std::string& body) override;
  bool show_main_window(bool unminimize) override;
  void open_path(const std::string& path, std::function<void(Status)> done) override;
  void open_url(const std::string& url, std::function<void(Status)> done) override;

 private:
  // Hands every event emitted since the last call to the page in one script.
  void deliver_events();

  Hooks hooks_;
  MainWindow* window_ = nullptr;  // main thread only
  std::mutex events_mutex_;
  std::string pending_events_;  // dispatch scripts not yet evaluated; under events_mutex_
  TrayIndicator tray_;          // main thread only
};

// The script that hands one event to the page's dispatcher.
std::string event_dispatch_script(const std::string& event, std::string_view payload);

}  // namespace ostrel::shell
