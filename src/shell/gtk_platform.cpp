#include "shell/gtk_platform.h"

#include "core/directories.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/notifications.h"
#include "shell/opener.h"
#include "support/json_text.h"

namespace ostrel::shell {

std::string event_dispatch_script(const std::string& event, std::string_view payload) {
  std::string script = "window.__ostrelDispatch && window.__ostrelDispatch(";
  script += compact_json(nlohmann::ordered_json(event));
  script += ',';
  script += payload;
  script += ");";
  return script;
}

GtkPlatform::GtkPlatform(Hooks hooks) : hooks_(std::move(hooks)) {}

void GtkPlatform::attach_window(MainWindow* window) { window_ = window; }

Result<std::filesystem::path> GtkPlatform::app_data_dir() { return resolve_app_data_dir(); }

std::filesystem::path GtkPlatform::resources_dir() { return resolve_resources_dir(); }

// Events and tray states go through the main loop's queue from every thread,
// the main thread included, so that a later emission never overtakes an
// earlier one that another thread queued. Events that come while one delivery
// is queued join it: each evaluation costs the page a task of its own, and a
// burst of log entries would otherwise queue one per entry ahead of input.
void GtkPlatform::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  emit_json(event, compact_json(payload));
}

void GtkPlatform::emit_json(const std::string& event, std::string_view payload) {
  std::string script = event_dispatch_script(event, payload);
  bool queued;
  {
    std::lock_guard lock(events_mutex_);
    queued = !pending_events_.empty();
    pending_events_ += script;
  }
  if (!queued) queue_on_main_thread([this] { deliver_events(); });
}

void GtkPlatform::deliver_events() {
  std::string scripts;
  {
    std::lock_guard lock(events_mutex_);
    scripts.swap(pending_events_);
  }
  if (window_ && !scripts.empty()) window_->evaluate(scripts);
}

Status GtkPlatform::create_tray(const std::vector<TrayMenuEntry>& entries) {
  if (!on_main_thread()) return fail("the tray is created on the main thread");
  return tray_.create(entries, hooks_.tray_icon, hooks_.on_menu_item, hooks_.on_quit);
}

Status GtkPlatform::set_tray_item_enabled(const std::string& id, bool enabled) {
  queue_on_main_thread([this, id, enabled] { (void)tray_.set_enabled(id, enabled); });
  return {};
}

Status GtkPlatform::show_notification(const std::string& title, const std::string& body) {
  return shell::show_notification(title, body);
}

// Queued as well, so that a "navigate" emitted just before reaches the page
// before the window shows.
bool GtkPlatform::show_main_window(bool unminimize) {
  if (!window_) return false;  // set once, before the main loop starts
  queue_on_main_thread([this, unminimize] { window_->bring_forward(unminimize); });
  return true;
}

void GtkPlatform::open_path(const std::string& path, std::function<void(Status)> done) {
  open_path_with_default(path, std::move(done));
}

void GtkPlatform::open_url(const std::string& url, std::function<void(Status)> done) {
  open_uri_with_default(url, std::move(done));
}

}  // namespace ostrel::shell
