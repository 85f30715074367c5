#include "shell/opener.h"

#include <gio/gio.h>

#include <memory>

namespace ostrel::shell {

namespace {

struct Pending {
  CommandReply reply;
  std::string fallback_uri;  // reveal: the folder to open when no file manager answers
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
    pending->reply(CommandValue());
  } else {
    pending->reply(fail(error_text(error)));
  }
}

void launch_uri(const std::string& uri, CommandReply reply) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched,
                                          new Pending{std::move(reply), {}});
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

std::string parent_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  char* uri = g_file_get_uri(parent ? parent : file);
  std::string out = uri;
  g_free(uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  return out;
}

void shown_in_file_manager(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) {
    g_variant_unref(answer);
    pending->reply(CommandValue());
    return;
  }
  g_error_free(error);
  launch_uri(pending->fallback_uri, std::move(pending->reply));
}

// The freedesktop file-manager interface selects the file; without it the
// containing folder is opened.
void reveal(const std::string& path, CommandReply reply) {
  const std::string uri = file_uri(path);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    launch_uri(parent_uri(path), std::move(reply));
    return;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, shown_in_file_manager,
                         new Pending{std::move(reply), parent_uri(path)});
  g_object_unref(bus);
}

}  // namespace

bool handle_opener_command(const std::string& command, const nlohmann::json& args,
                           CommandReply reply) {
  const bool open_path = command == "plugin:opener|open_path";
  const bool open_url = command == "plugin:opener|open_url";
  const bool reveal_item = command == "plugin:opener|reveal_item_in_dir";
  if (!open_path && !open_url && !reveal_item) return false;

  CommandArgs arguments(command, args);
  auto target = arguments.string(open_url ? "url" : "path");
  if (!target) {
    reply(fail(target.error()));
    return true;
  }
  // The system would act on the shorter name before the NUL.
  if (target->find('\0') != std::string::npos) {
    reply(fail(arguments.error(open_url ? "url" : "path", "contains a NUL character")));
    return true;
  }
  if (open_url) {
    launch_uri(*target, std::move(reply));
  } else if (open_path) {
    launch_uri(file_uri(*target), std::move(reply));
  } else {
    reveal(*target, std::move(reply));
  }
  return true;
}

}  // namespace ostrel::shell
