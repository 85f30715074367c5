// build/ostrel: the desktop application. One GTK window with a web view
// showing the embedded UI, a tray icon, desktop notifications, and the core
// behind them. A second launch brings the running window forward and exits.
//
// Automation: when WebKitWebDriver starts the program (it sets
// WEBKIT_INSPECTOR_SERVER), the web context allows automation, the main view
// is the session's browsing context, and closing that view quits. A second
// launch is still answered, but an instance under automation never steps
// aside for another one.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/commands.h"
#include "app/setup.h"
#include "app/tray.h"
#include "app/tray_notice.h"
#include "core/app.h"
#include "core/directories.h"
#include "core/logger.h"
#include "shell/app_icon.h"
#include "shell/gtk_platform.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/notifications.h"
#include "shell/single_instance.h"
#include "support/console.h"

namespace {

using namespace ostrel;

std::filesystem::path cache_dir() {
  return resolve_app_cache_dir().value_or(std::filesystem::path("/tmp/.cache") / kAppIdentifier);
}

// Lets the process end the same way however the exit was asked for.
struct ExitRequest {
  const App* app = nullptr;
  bool requested = false;

  void operator()() {
    if (requested) return;
    requested = true;
    on_exit_requested(*app);
    gtk_main_quit();
  }
};

gboolean on_terminate_signal(gpointer data) {
  (*static_cast<ExitRequest*>(data))();
  return G_SOURCE_CONTINUE;
}

constexpr const char* kUsage = R"(Usage: ostrel [--help | --version]

Starts Ostrel, the text-to-speech desktop application: its window and its tray
icon. When Ostrel is already running, brings its window forward and exits.

Options:
  --version   print the version and exit
  -h, --help  print this help and exit

Without a display, use ostrel-server for the HTTP API and the Wyoming service.
)";

[[noreturn]] void abort_build(const std::string& reason) {
  std::fprintf(stderr, "error while running the application: %s\n", reason.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything needs a display, so that they work anywhere.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--version") {
      std::printf("ostrel %s\n", OSTREL_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  shell::SingleInstance::Role role;
  std::unique_ptr<shell::SingleInstance> instance = shell::SingleInstance::acquire(role);
  if (role == shell::SingleInstance::Role::Secondary && !automation) {
    if (shell::SingleInstance::notify_running_instance()) return 0;
    std::fprintf(stderr, "Ostrel is already running but does not answer\n");
    return 1;
  }

  shell::mark_main_thread();
  g_set_prgname("ostrel");
  g_set_application_name("Ostrel");
  if (!gtk_init_check(&argc, &argv)) abort_build("cannot open the display");
  shell::init_notifications("Ostrel");
  shell::install_window_icons();

  const auto data_dir = resolve_app_data_dir();
  if (!data_dir) abort_build("Failed to get app data dir");
  auto tray_icon = shell::write_tray_icon(cache_dir() / "icons");
  if (!tray_icon) abort_build(tray_icon.error());

  ExitRequest exit_request;
  std::unique_ptr<App> app_holder;
  auto platform = std::make_shared<shell::GtkPlatform>(shell::GtkPlatform::Hooks{
      *tray_icon,
      [&](const std::string& id) { handle_menu_event(*app_holder, id); },
      [&] { exit_request(); },
  });
  app_holder = std::make_unique<App>(platform);
  const App& app = *app_holder;
  exit_request.app = &app;
  const CommandTable commands = build_command_table();

  // The window first, so that the page loads while the core sets up.
  shell::MainWindow window(app, commands,
                           {*data_dir / "webview", cache_dir() / "webview", automation,
                            [&] { exit_request(); }, [&] { on_window_hidden_to_tray(app); }});
  platform->attach_window(&window);

  if (auto built = run_setup_hook(app); !built) abort_build(built.error());

  if (instance) instance->listen([&] { on_second_instance(app); });
  g_unix_signal_add(SIGTERM, on_terminate_signal, &exit_request);
  g_unix_signal_add(SIGINT, on_terminate_signal, &exit_request);

  gtk_main();
  window.close_web_session();
  flush_logs(app);

  // Nothing else is cleaned up: work still running (a server, a generation)
  // ends with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
