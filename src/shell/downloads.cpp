/*
 * Routes WebKit downloads to a destination and reports the outcome to the page through
 * DownloadEvents. handle_downloads stores a Handler on the web context, and each started download
 * gets a heap Transfer shared by its decide-destination, failed and finished handlers. The
 * destination comes from OSTREL_DOWNLOAD_DIR or from a native save dialog answered in
 * on_chooser_response. on_finished deletes the Transfer and disconnects its handlers, and reports
 * success only if a regular file exists at the destination.
 */
#include "shell/downloads.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace ostrel::shell {

namespace {

struct Handler {
  GtkWindow* parent;
  DownloadEvents events;
};

// One download, from its start until "finished" (which also follows "failed").
struct Transfer {
  Handler* handler;
  std::string file_name;
  bool failed = false;
};

std::string destination_path(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  // No destination yet gives an empty path, which on_finished reports as a failure.
  if (!uri) return {};
  char* path = g_filename_from_uri(uri, nullptr, nullptr);
  // When the URI is not a local file URI, the URI text itself is kept.
  std::string out = path ? path : uri;
  g_free(path);
  return out;
}

void set_destination(WebKitDownload* download, const char* path) {
  char* uri = g_filename_to_uri(path, nullptr, nullptr);
  webkit_download_set_destination(download, uri ? uri : path);
  g_free(uri);
}

const char* downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir ? dir : g_get_home_dir();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The chooser has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    // A null filename cancels the download rather than leaving it waiting.
    if (path) set_destination(download, path);
    else webkit_download_cancel(download);
    g_free(path);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(dialog);
  // Drops the dialog and the reference on the download taken when this handler was connected.
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->file_name = safe_file_name(suggested ? suggested : "");
  // A set but empty variable is ignored and the dialog is shown.
  if (const char* dir = std::getenv("OSTREL_DOWNLOAD_DIR"); dir && *dir) {
    char* path = g_build_filename(dir, transfer->file_name.c_str(), nullptr);
    set_destination(download, path);
    g_free(path);
    return TRUE;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save Audio", transfer->handler->parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, downloads_folder());
  gtk_file_chooser_set_current_name(files, transfer->file_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The download waits until a destination is set or it is cancelled.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // TRUE tells WebKit the destination is being handled, here later by the dialog.
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->failed = true;
  const auto& events = transfer->handler->events;
  // A user cancellation, including one made from the dialog, is reported as cancelled, not failed.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    events("download-cancelled", {{"fileName", transfer->file_name}});
  } else {
    events("download-failed", {{"fileName", transfer->file_name},
                               {"error", error && error->message ? error->message : "unknown error"}});
  }
}

void on_finished(WebKitDownload* download, gpointer data) {
  // Taking ownership here frees the Transfer on every path, and disconnecting by data leaves no
  // other handler pointing at it.
  std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
  g_signal_handlers_disconnect_by_data(download, data);
  // The failure was already reported in on_failed.
  if (transfer->failed) return;
  // Success only for a file that is there.
  const std::string path = destination_path(download);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    transfer->handler->events("download-failed", {{"fileName", transfer->file_name},
                                                  {"error", "the file was not written"}});
    return;
  }
  transfer->handler->events("download-finished", {{"fileName", transfer->file_name}, {"path", path}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // "audio.wav" is the name reported if the download ends before a destination is decided.
  auto* transfer = new Transfer{static_cast<Handler*>(data), "audio.wav"};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

}  // namespace

bool is_page_download(const char* uri) {
  return uri && g_str_has_prefix(uri, "blob:ostrel://");
}

std::string safe_file_name(const std::string& suggested) {
  // Example: "../clips/a\nb.wav" keeps "a\nb.wav" after the last '/', then drops the newline to
  // give "ab.wav"; a name ending in '/' leaves nothing and becomes "audio.wav".
  std::string name = suggested.substr(suggested.find_last_of('/') == std::string::npos
                                          ? 0
                                          : suggested.find_last_of('/') + 1);
  std::string out;
  for (unsigned char c : name) {
    // Bytes below 0x20 and DEL are dropped; bytes of 0x80 and above, such as UTF-8, are kept.
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  if (out.empty() || out == "." || out == "..") return "audio.wav";
  return out;
}

void handle_downloads(WebKitWebContext* context, GtkWindow* parent, DownloadEvents events) {
  auto* handler = new Handler{parent, std::move(events)};
  // The Handler lives as long as the context and is deleted with it.
  g_object_set_data_full(G_OBJECT(context), "ostrel-downloads", handler,
                         [](gpointer data) { delete static_cast<Handler*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), handler);
}

}  // namespace ostrel::shell
