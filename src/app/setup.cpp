#include "app/setup.h"

#include "app/settings_store.h"
#include "app/tray.h"
#include "logging/logger.h"
#include "support/descriptor_limit.h"

namespace ostrel {

Status run_setup_hook(const App& app) {
  // Open connections, settings saves, the library and the log all take
  // descriptors; the server caps its share of whatever the limit is.
  raise_descriptor_limit();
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
