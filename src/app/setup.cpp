#include "app/setup.h"

#include "core/settings_store.h"
#include "app/tray.h"
#include "core/logger.h"

namespace ostrel {

Status run_setup_hook(const App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to get app data dir");
  app.register_logger(std::make_shared<LoggerManager>(LoggerState::make(*dir)));
  log_info(app, LogCategory::System, "Application started");
  load_settings_at_startup(app);
  if (auto tray = setup_tray(app); !tray) return tray;
  update_tray_menu(app, app.state().server_status());
  return {};
}

void on_exit_requested(const App& app) {
  log_info(app, LogCategory::System, "Application closing");
}

void on_second_instance(const App& app) { app.platform().show_main_window(true); }

}  // namespace ostrel
