/*
 * Wraps libnotify behind one mutex, so initialisation and every show are serialised across
 * threads. Each notification is created, shown once and released, and a failure returns the
 * library's message or "unknown error".
 */
#include "shell/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace ostrel::shell {

namespace {
std::mutex notify_mutex;
}  // namespace

void init_notifications(const std::string& app_name) {
  std::lock_guard lock(notify_mutex);
  notify_init(app_name.c_str());
}

Status show_notification(const std::string& title, const std::string& body) {
  std::lock_guard lock(notify_mutex);
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace ostrel::shell
