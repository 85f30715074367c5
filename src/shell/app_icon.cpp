/*
 * Decodes the PNG icons embedded in the executable for GTK windows, and copies one of them to disk
 * for the tray.
 */
#include "shell/app_icon.h"

#include <gtk/gtk.h>

#include <string_view>

#include "support/atomic_file.h"

namespace ostrel::embedded_icons {
std::string_view get(std::string_view name);
}

namespace ostrel::shell {

namespace {

GdkPixbuf* load_png(std::string_view data) {
  if (data.empty()) return nullptr;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

}  // namespace

void install_window_icons() {
  GList* icons = nullptr;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    // A name with no embedded data, or bytes that fail to decode, give null, and that size is
    // skipped.
    if (GdkPixbuf* pixbuf = load_png(embedded_icons::get(name))) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_default_icon_list(icons);
  // The list and the references load_png returned are released once they have been handed to GTK.
  g_list_free_full(icons, g_object_unref);
}

Result<std::filesystem::path> write_tray_icon(const std::filesystem::path& dir) {
  const std::string_view png = embedded_icons::get("128x128@2x.png");
  const auto path = dir / "ostrel.png";
  std::error_code error;
  // Only the size is compared: an existing file of the same byte count is kept, and a missing file
  // makes file_size fail so the icon is written.
  if (std::filesystem::file_size(path, error) == png.size() && !error) return path;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("Failed to create the icon directory", error.message());
  if (auto written = write_file_atomically(path, png); !written) return fail(written.error());
  return path;
}

}  // namespace ostrel::shell
