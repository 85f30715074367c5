// The directory that holds the application's speech module "tts_module.py".
#pragma once

#include <filesystem>

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

// A development tree's or the resources' "py" directory when one holds
// tts_module.py; otherwise <app_data_dir>/python-src, (re)written from the
// texts the executable carries.
Result<std::filesystem::path> locate_py_source_dir(const App& app,
                                                    const std::filesystem::path& app_data_dir);

}  // namespace ostrel
