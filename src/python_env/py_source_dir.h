// The directory that holds the application's speech module "tts_module.py".
#pragma once

#include <filesystem>

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

// The variable that lets a run from a development tree take its Python sources
// (and a runtime archive beside them) from the working directory and its
// parent. Any other run ignores those directories: whichever folder Ostrel is
// started from would otherwise decide what code the interpreter runs.
inline constexpr const char* kDevTreeVariable = "OSTREL_DEV_TREE";

// True when kDevTreeVariable is set to "1".
bool development_tree_requested();

// The resources' "py" directory (first, a development tree's when
// development_tree_requested()) when one holds tts_module.py; otherwise
// <app_data_dir>/python-src, (re)written from the texts the executable carries.
Result<std::filesystem::path> locate_py_source_dir(const App& app,
                                                    const std::filesystem::path& app_data_dir);

}  // namespace ostrel
