#include "app/setup.h"

#include <chrono>

#include "app/tray.h"
#include "core/logger.h"
#include "core/settings_store.h"
#include "python_env/layout.h"
#include "support/atomic_file.h"
#include "support/console.h"
#include "support/descriptor_limit.h"
#include "support/temp_file.h"
#include "support/text_format.h"

namespace ostrel {

namespace {

// A write still running in another process (the desktop application and the
// headless host may share a data directory) renews its file within seconds.
constexpr std::chrono::minutes kStaleTempAge{10};

// Temporary files of writes and downloads that a kill interrupted: the
// settings file's and the clips' in their directories, the runtime download's
// in the Python cache.
void sweep_interrupted_writes(const std::filesystem::path& data_dir) {
  struct Swept {
    std::filesystem::path dir;
    bool (*also)(std::string_view);
  };
  const Swept swept[] = {{data_dir, nullptr},
                         {data_dir / "tts", nullptr},
                         {data_dir / python_env::kCacheDirName, is_temp_file_name}};
  for (const auto& [dir, also] : swept) {
    if (const auto removed = sweep_stale_temp_files(dir, kStaleTempAge, also)) {
      console_line("🧹 Removed " + std::to_string(removed) + " stale temporary file(s) from " +
                   quoted_path(dir));
    }
  }
}

}  // namespace

Status run_setup_hook(const App& app) {
  // Open connections, settings saves, the library and the log all take
  // descriptors; the server caps its share of whatever the limit is.
  raise_descriptor_limit();
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to get app data dir");
  app.register_logger(std::make_shared<LoggerManager>(LoggerState::make(*dir), app.weak()));
  log_info(app, LogCategory::System, "Application started");
  sweep_interrupted_writes(*dir);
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
