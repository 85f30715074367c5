/*
 * Each probe looks in one place for an interpreter and returns a ProbeResult. The result is
 * nothing when the place holds no usable interpreter, a RuntimeInfo with the interpreter, an
 * optional home and a flag, or an error that ends the discovery. The probes differ in how they
 * treat a failing version check: the resource and PATH probes pass over it, while the override,
 * previous-runtime and unpacked-runtime probes return the error.
 */
#include "python_env/probes.h"

#include <algorithm>
#include <cstdlib>

#include "python_env/interpreter.h"
#include "python_env/layout.h"
#include "support/console.h"
#include "support/text_format.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Links are followed, so a dangling link counts as missing; so does a status that cannot be read.
bool exists_followed(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // An error, for example when either path does not exist, counts as a different file.
  return fs::equivalent(a, b, error);
}

}  // namespace

ProbeResult probe_override() {
  const char* value = std::getenv("OSTREL_PYTHON_BIN");
  // An unset variable, or one whose bytes are not valid UTF-8, is ignored.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  const fs::path python(value);
  if (!exists_followed(python)) return std::nullopt;
  console_line("🐍 Using OSTREL_PYTHON_BIN: " + quoted_path(python));
  if (auto checked = check_python_version(python); !checked) return fail(checked.error());
  return RuntimeInfo{python, std::nullopt, false};
}

ProbeResult probe_resource_runtime(const App& app) {
  const fs::path resources = app.resources_dir();
  if (resources.empty()) return std::nullopt;
  const fs::path home = resources / python_env::kRuntimeDirName;
  const fs::path python = home / "bin" / "python3";
  if (!exists_followed(python)) return std::nullopt;
  // A failing check here is passed over, so the later probes still run.
  if (!check_python_version(python)) return std::nullopt;
  console_line("🐍 Using bundled Python runtime: " + quoted_path(python));
  return RuntimeInfo{python, home, true};
}

ProbeResult probe_search_path() {
  return probe_search_path(fs::path(python_env::kLinkedInterpreter));
}

ProbeResult probe_search_path(const fs::path& linked_interpreter) {
  const auto candidates = find_all_on_search_path("python3");
  if (candidates.empty()) return std::nullopt;
  // The build of the libpython the core embeds makes the environment whenever
  // PATH offers it, even behind another 3.x.y (pyenv's, say): pip then picks
  // packages for the interpreter that will run them.
  const auto linked = std::find_if(candidates.begin(), candidates.end(), [&](const fs::path& p) {
    return same_file(p, linked_interpreter);
  });
  const fs::path python = linked != candidates.end() ? *linked : candidates.front();
  // Only the chosen candidate is checked; when it fails, other python3 entries on PATH are not
  // tried.
  if (!check_python_version(python)) return std::nullopt;
  console_line(std::string("🐍 Using system Python (") + kBindingLayerName +
               " compatible): " + quoted_path(python));
  return RuntimeInfo{python, std::nullopt, false};
}

ProbeResult probe_previous_runtime(const fs::path& runtime_dir) {
  const fs::path home = runtime_dir / "python";
  const fs::path python = home / "bin" / "python3";
  if (!exists_followed(python)) return std::nullopt;
  // A runtime from an earlier download that now reports another version stops the discovery
  // instead of falling through to other probes.
  if (auto checked = check_python_version(python); !checked) return fail(checked.error());
  console_line("🐍 Using previously downloaded runtime: " + quoted_path(python));
  return RuntimeInfo{python, home, true};
}

ProbeResult resolve_unpacked_runtime(const fs::path& runtime_dir) {
  fs::path python = runtime_dir / "python" / "bin" / "python3";
  if (!exists_followed(python)) {
    // An archive laid out differently is searched for any file named python3 or python.
    auto found = find_python_binary(runtime_dir);
    if (!found) return std::nullopt;
    python = *found;
  }
  if (auto checked = check_python_version(python); !checked) return fail(checked.error());
  const fs::path bin = python.parent_path();
  // For ".../python/bin/python3", the home is ".../python". A bin directory with no parent, or a
  // root whose parent is itself, fails.
  if (bin.empty() || bin.parent_path().empty() || bin == bin.parent_path()) {
    return fail("Failed to resolve python home");
  }
  return RuntimeInfo{python, bin.parent_path(), true};
}

}  // namespace ostrel
