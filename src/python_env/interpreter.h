// Finding and validating interpreter executables, and running external
// commands whose failure is reported with a description.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/result.h"

namespace ostrel {

// The one-line program whose output is the interpreter's "major.minor".
inline constexpr const char* kVersionProgram =
    "import sys; print(f\"{sys.version_info.major}.{sys.version_info.minor}\")";

// Succeeds when `python` reports exactly the version of the linked libpython.
Status check_python_version(const std::filesystem::path& python);

// Depth-first search for a file named "python3" or "python": the entries of a
// directory are examined before its subdirectories, the subdirectory found last
// is searched first. Directories are never returned; symbolic links to
// directories are followed, each directory at most once, so link cycles end.
std::optional<std::filesystem::path> find_python_binary(const std::filesystem::path& root);

// Runs with the console's streams; "Failed to run <description>: <cause>" when
// it cannot start, "<description> failed with status <status>" when it fails.
Status run_cmd(const ProcessCommand& command, const std::string& description);

// The executable files named `name` in the directories of PATH, in its order.
std::vector<std::filesystem::path> find_all_on_search_path(const std::string& name);

// The first of them.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name);

}  // namespace ostrel
