// Downloads the page starts: the player's "Download audio" is a link to the
// clip's in-memory audio carrying the clip's name. The user picks where it goes
// (the desktop's file chooser, through the portal where there is one, opening
// in the Downloads folder), and the page hears how it ended once the file is
// written:
//   "download-finished"  {"fileName", "path"}
//   "download-failed"    {"fileName", "error"}
//   "download-cancelled" {"fileName"}
//
// OSTREL_DOWNLOAD_DIR names a directory to save into without asking (used by
// the end-to-end tests, which cannot answer a dialog).
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace ostrel::shell {

using DownloadEvents = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// True for a URI the view hands to the download handling instead of showing it:
// the page's own in-memory objects ("blob:" URLs made by the embedded UI).
bool is_page_download(const char* uri);

// Main thread. `parent` is the dialog's parent window; both must outlive the context.
void handle_downloads(WebKitWebContext* context, GtkWindow* parent, DownloadEvents events);

// The name a suggested file name is saved under: its last path component, with
// control characters taken out; "audio.wav" when nothing is left.
std::string safe_file_name(const std::string& suggested);

}  // namespace ostrel::shell
