// The platform of the headless server: a data directory and no desktop. Tray
// and window requests are accepted and dropped, notifications are already in
// the event log, opening files is refused; events go to one observer, which
// follows the server's state from them.
#pragma once

#include "core/platform.h"

namespace ostrel::server_main {

class HeadlessPlatform : public Platform {
 public:
  using Observer =
      std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

  HeadlessPlatform(std::filesystem::path data_dir, Observer observer);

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
  std::filesystem::path data_dir_;
  Observer observer_;
};

}  // namespace ostrel::server_main
