// The settings file as the application reads it at start: whatever loads must
// survive being saved and loaded again, or the next start loses the settings.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "core/settings_store.h"
#include "fuzz_support.h"

namespace {

// Put in the state before each load: if the state still equals it afterwards, the bytes are taken
// as not loaded and the input ends there.
const ostrel::AppSettings kUnloaded{"unloaded", 0.25f, 1, false};
const ostrel::AppSettings kCleared{"cleared", 0.5f, 2, false};

// One application for every input, built on first use, whose data directory holds the settings
// file written below.
ostrel::App& app() {
  static ostrel::App instance = ostrel::fuzz::recording_app(ostrel::fuzz::scratch_dir() / "data");
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::quiet_console();
  std::filesystem::create_directories(ostrel::fuzz::scratch_dir() / "data");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = ostrel::fuzz::scratch_dir() / "data" / ostrel::kSettingsFileName;
  std::filesystem::remove(file);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  // Each load starts from the sentinel, so settings left by the previous input cannot pass for
  // this file's.
  app().state().replace_settings(kUnloaded);
  ostrel::load_settings_at_startup(app());
  const ostrel::AppSettings loaded = app().state().settings();
  if (loaded == kUnloaded) return 0;

  ostrel::fuzz::require(ostrel::save_settings_to_store(app(), loaded).has_value(), "loaded settings can be saved");
  // Overwritten first, so the last check sees only what the saved settings load to.
  app().state().replace_settings(kCleared);
  ostrel::load_settings_at_startup(app());
  ostrel::fuzz::require(app().state().settings() == loaded, "saved settings load as they were");
  return 0;
}
