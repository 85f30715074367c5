/*
 * Builds a GTK menu from the given entries, adds a trailing Quit item and hands the menu to an
 * AppIndicator. Each entry with an id sends its activation, through a heap-held binding, to the
 * stored item handler with that id. Its widget is also kept by id, so set_enabled can later grey
 * it out.
 */
#include "shell/tray_indicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include "core/directories.h"

namespace ostrel::shell {

namespace {

// Heap-held per item. It points at the TrayIndicator's own on_item_ member, so the indicator must
// stay at one address for as long as the menu can fire.
struct ItemBinding {
  TrayIndicator::ItemHandler* handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  (*binding->handler)(binding->id);
}

// Destroy notify for the binding, which GLib runs when the handler is disconnected or the item is
// finalized.
void delete_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

void on_quit_activate(GtkMenuItem*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

Status TrayIndicator::create(const std::vector<TrayMenuEntry>& entries,
                             const std::filesystem::path& icon, ItemHandler on_item,
                             std::function<void()> on_quit) {
  on_item_ = std::move(on_item);
  on_quit_ = std::move(on_quit);
  menu_ = gtk_menu_new();
  if (!menu_) return fail("Failed to create the tray menu");
  for (const TrayMenuEntry& entry : entries) {
    // An empty id makes a separator, which gets no handler and no entry in items_. With a repeated
    // id, the later widget replaces the earlier one in items_, though both still report that id.
    GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!item) return fail("Failed to create the tray menu item", entry.id);
    if (!entry.id.empty()) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new ItemBinding{&on_item_, entry.id}, delete_binding,
                            GConnectFlags{});
      items_[entry.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_activate), &on_quit_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), quit);
  gtk_widget_show_all(menu_);

  const std::string theme_path = icon.parent_path().string();
  // For /opt/app/tray.png, the theme path is /opt/app and the icon name is tray.
  const std::string icon_name = icon.stem().string();
  indicator_ = app_indicator_new_with_path(kAppIdentifier, icon_name.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           theme_path.c_str());
  if (!indicator_) return fail("Failed to create the tray icon");
  app_indicator_set_title(indicator_, "");  // no title: the library would use the program name
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

Status TrayIndicator::set_enabled(const std::string& id, bool enabled) {
  auto found = items_.find(id);
  // Separators and unknown ids both fail here, because only entries with ids were recorded.
  if (found == items_.end()) return fail("no tray item " + id);
  gtk_widget_set_sensitive(found->second, enabled);
  return {};
}

}  // namespace ostrel::shell
