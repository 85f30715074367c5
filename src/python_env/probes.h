// The discovery steps that find an interpreter without unpacking anything.
#pragma once

#include <filesystem>

#include "core/app.h"
#include "python_env/runtime_info.h"

namespace ostrel {

// OSTREL_PYTHON_BIN: when it names something that exists, it must pass the
// version check, or its error ends the discovery.
ProbeResult probe_override();

// <resources>/python-runtime/bin/python3, used when it passes the version check.
ProbeResult probe_resource_runtime(const App& app);

// python3 on PATH, used when it passes the version check: the one that is
// `linked_interpreter` (the same file) wherever it stands on PATH, otherwise
// the first. Without an argument, the interpreter of the linked libpython.
ProbeResult probe_search_path();
ProbeResult probe_search_path(const std::filesystem::path& linked_interpreter);

// <runtime_dir>/python/bin/python3 from an earlier run; a failing version check
// ends the discovery.
ProbeResult probe_previous_runtime(const std::filesystem::path& runtime_dir);

// After an unpacking: <runtime_dir>/python/bin/python3 or whatever the tree
// search finds; a failing version check ends the discovery.
ProbeResult resolve_unpacked_runtime(const std::filesystem::path& runtime_dir);

// The name of the layer through which the core embeds Python, for console lines.
inline constexpr const char* kBindingLayerName = "CPython C API";

}  // namespace ostrel
