/*
 * Builds the main window: a web context with its own data and cache directories and the asset and
 * command schemes, a web view that loads the start URI, and a top-level window that hides instead
 * of closing. Signal handlers get pointers into options_ and to this, so the MainWindow must keep
 * one address for as long as its widgets live. The navigation policy keeps the view on the
 * embedded UI. Ctrl+Q and the view's "close" signal both run on_quit. close_web_session destroys
 * the window and context, then drains the main loop, after which evaluate and bring_forward do
 * nothing.
 */
#include "shell/main_window.h"

#include "shell/asset_scheme.h"
#include "shell/command_scheme.h"
#include "shell/context_menu.h"
#include "shell/downloads.h"
#include "shell/opener.h"

namespace ostrel::shell {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 720;
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 600;  // fits a 1366x768 screen with a panel and a title bar

// Returning TRUE stops GTK from destroying the window, so the widget and its page survive.
// on_hidden runs only when set, and it runs after the hide, so it already sees the window hidden.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  gtk_widget_hide(window);  // hide first, then cancel the close
  if (const auto& on_hidden = *static_cast<std::function<void()>*>(data)) on_hidden();
  return TRUE;
}

// A null URI matches neither this nor is_web_link, so on_decide_policy ignores it.
bool is_embedded_ui(const char* uri) {
  return uri && (g_str_has_prefix(uri, "ostrel://") || g_strcmp0(uri, "about:blank") == 0);
}

bool is_web_link(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                 g_str_has_prefix(uri, "mailto:"));
}

// The view never leaves the embedded UI: the page's own downloads are saved,
// links to the web open in the default browser, anything else is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Other decision types, such as responses, return FALSE and keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_download(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_embedded_ui(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_uri_with_default(uri, [](Status) {});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

// The automation session is given the existing main view as its browsing context instead of a new
// view.
GtkWidget* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<MainWindow*>(data)->view());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Ostrel");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

}  // namespace

MainWindow::MainWindow(const App& app, const CommandTable& commands, WindowOptions options)
    : options_(std::move(options)) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.website_data_dir.c_str(), "base-cache-directory",
      options_.website_cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Both schemes are registered before the view exists and before the start URI loads, so the
  // first request already has a handler.
  register_asset_scheme(context_);
  register_command_scheme(context_, app, commands);
  // The same automation switch also turns on developer extras and the view's
  // is-controlled-by-automation flag below.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", options_.automation ? TRUE : FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                       settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The view's close and the Ctrl+Q closure both point at options_.on_quit, so both quit paths run
  // the same function. The closure has no destroy notify because options_ owns that function.
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), &options_.on_quit);
  restrict_context_menu(view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_role(window_, "main");
  gtk_window_set_title(window_, "Ostrel");
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMinWidth;
  minimum.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), &options_.on_hidden);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(
      accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
      g_cclosure_new(G_CALLBACK(on_quit_accelerator), &options_.on_quit, nullptr));
  gtk_window_add_accel_group(window_, accelerators);
  g_object_unref(accelerators);

  // Download events reach the page through app.emit. The lambda holds app by reference, which
  // relies on app outliving the window.
  handle_downloads(context_, window_,
                   [&app](const std::string& event, const nlohmann::ordered_json& payload) {
                     app.emit(event, payload);
                   });

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The page starts loading here, before main runs the core's setup hook.
  webkit_web_view_load_uri(view_, kStartUri);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::close_web_session() {
  // The view is destroyed with the window that contains it, so view_ is only cleared and not
  // unreffed. Null pointers turn later calls into no-ops.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  window_ = nullptr;
  view_ = nullptr;
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  // Hands the session's end to WebKit's processes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void MainWindow::bring_forward(bool unminimize) {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  if (unminimize) gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

// Several concatenated dispatch scripts run as one evaluation. With no callback, the result and
// any script error are dropped.
void MainWindow::evaluate(const std::string& script) {
  if (!view_) return;  // the web session has ended
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ostrel::shell
