/*
 * Picks the directory the Python sources are read from. When the development tree variable is "1",
 * py directories in and around the current directory come first, followed by the resources' py
 * directory. The first candidate that holds tts_module.py wins. When none does, the embedded texts
 * are written into a fallback directory under the app data directory, and that directory is
 * returned.
 */
#include "python_env/py_source_dir.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "python_env/embedded_texts.h"
#include "python_env/layout.h"
#include "support/console.h"
#include "support/file_write.h"
#include "support/system_error.h"
#include "support/text_format.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool exists_any(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as present; a status
  // error counts as absent.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

bool development_tree_requested() {
  const char* value = std::getenv(kDevTreeVariable);
  // Only the exact value "1" turns the development tree on; "true" or "yes" do not.
  return value != nullptr && std::string_view(value) == "1";
}

Result<fs::path> locate_py_source_dir(const App& app, const fs::path& app_data_dir) {
  using namespace python_env;
  std::vector<fs::path> candidates;

  std::error_code cwd_error;
  // A failing current_path leaves cwd empty, so only the resources candidate remains.
  const fs::path cwd = development_tree_requested() ? fs::current_path(cwd_error) : fs::path();
  if (!cwd.empty()) {
    console_line("🔍 Current working directory: " + quoted_path(cwd));
    candidates.push_back(cwd / "py");
    candidates.push_back(cwd / kNativeTreeDir / "py");
    // The parent candidates are skipped at the root, whose parent is itself.
    if (cwd.has_parent_path() && cwd.parent_path() != cwd) {
      candidates.push_back(cwd.parent_path() / "py");
      candidates.push_back(cwd.parent_path() / kNativeTreeDir / "py");
    }
  }
  const fs::path resources = app.resources_dir();
  if (!resources.empty()) candidates.push_back(resources / "py");

  std::string listing = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) listing += ", ";
    listing += quoted_path(candidates[i]);
  }
  listing += "]";
  console_line("🔍 Checking py source candidates: " + listing);

  for (const auto& candidate : candidates) {
    if (exists_any(candidate / "tts_module.py")) {
      console_line("✅ Found py source dir with tts_module.py: " + quoted_path(candidate));
      return candidate;
    }
  }

  console_line("🔍 No existing py source dir with tts_module.py found, creating fallback");
  const fs::path fallback = app_data_dir / kSourceFallbackDirName;
  std::error_code error;
  // An existing directory is not an error, and since the fallback is not among the candidates,
  // every run that reaches this point writes both files again.
  fs::create_directories(fallback, error);
  if (error) return fail("Create python-src failed", os_error_text(error));
  if (auto written = write_file(fallback / "tts_module.py", embedded_py::get("tts_module.py"));
      !written) {
    return fail("Write tts_module.py failed", written.error());
  }
  if (auto written = write_file(fallback / "tts.py", embedded_py::get("tts.py")); !written) {
    return fail("Write tts.py failed", written.error());
  }
  console_line("✅ Created fallback py source dir: " + quoted_path(fallback));
  return fallback;
}

}  // namespace ostrel
