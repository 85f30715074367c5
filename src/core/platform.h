// The seam between the core and the desktop platform. The GTK shell implements it
// for the real application; a recording implementation serves tests and the
// headless host. Every method may be called from any thread: implementations
// that need their own main thread hand the work over.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace ostrel {

// One entry of the tray menu; an empty id marks a separator. The standard
// quit item is added by the platform itself after the last entry.
struct TrayMenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Per-user data directory for the application identifier.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // Directory of files shipped with the application (Python runtime, archives, sources).
  virtual std::filesystem::path resources_dir() = 0;

  // Delivers an event to every web view and listener. Failures are ignored.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  // The same with a payload that is already compact JSON text, as the event
  // log's lines are; platforms that pass text on override it to skip the document.
  virtual void emit_json(const std::string& event, std::string_view payload) {
    auto value = nlohmann::ordered_json::parse(payload, nullptr, false);
    if (!value.is_discarded()) emit(event, value);
  }

  // Creates the tray icon with this menu; the platform hands chosen items to
  // the application's menu handler (handle_menu_event in app/tray.h).
  virtual Status create_tray(const std::vector<TrayMenuEntry>& entries) = 0;
  virtual Status set_tray_item_enabled(const std::string& id, bool enabled) = 0;

  // Shows a desktop notification; an error carries the platform's description.
  virtual Status show_notification(const std::string& title, const std::string& body) = 0;

  // Main window operations; false when there is no main window.
  virtual bool show_main_window(bool unminimize) = 0;

  // Opens a file or folder, or a URL, with the desktop's default handler.
  // `done` is called once, from any thread, when the desktop has taken the
  // request; an error carries the platform's description.
  virtual void open_path(const std::string& path, std::function<void(Status)> done) = 0;
  virtual void open_url(const std::string& url, std::function<void(Status)> done) = 0;
};

}  // namespace ostrel
