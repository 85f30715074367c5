/*
 * Launches the desktop's default handler for a URI asynchronously from the main thread. The done
 * callback travels through GIO inside a heap Pending that launched takes back into a unique_ptr,
 * so it is freed once, after done gets success or the error text.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <memory>

#include "shell/main_thread.h"

namespace ostrel::shell {

namespace {

struct Pending {
  std::function<void(Status)> done;
};

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->done({});
  } else {
    pending->done(fail(error_text(error)));
  }
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

void open_uri_with_default(const std::string& uri, std::function<void(Status)> done) {
  run_on_main_thread([uri, done = std::move(done)]() mutable {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched,
                                            new Pending{std::move(done)});
  });
}

void open_path_with_default(const std::string& path, std::function<void(Status)> done) {
  open_uri_with_default(file_uri(path), std::move(done));
}

}  // namespace ostrel::shell
