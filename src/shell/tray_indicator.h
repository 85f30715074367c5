// The tray icon: an AppIndicator (StatusNotifierItem, with the XEmbed icon as
// the library's fallback) whose menu lists the core's entries and then "Quit".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/platform.h"
#include "support/result.h"

typedef struct _AppIndicator AppIndicator;

namespace ostrel::shell {

class TrayIndicator {
 public:
  using ItemHandler = std::function<void(const std::string& id)>;

  // Main thread only. `icon` is a PNG file; its directory becomes the icon
  // theme path so that every tray host finds it.
  Status create(const std::vector<TrayMenuEntry>& entries, const std::filesystem::path& icon,
                ItemHandler on_item, std::function<void()> on_quit);
  // Main thread only.
  Status set_enabled(const std::string& id, bool enabled);

 private:
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  ItemHandler on_item_;
  std::function<void()> on_quit_;
};

}  // namespace ostrel::shell
