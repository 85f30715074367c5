// Names and fixed values shared by the Python environment steps.
#pragma once

#include <string_view>

namespace ostrel::python_env {

// major.minor of the libpython the core links; every interpreter used for the
// environment must report exactly this.
inline constexpr std::string_view kRequiredVersion = OSTREL_PYTHON_VERSION;

// The interpreter built with that libpython (/usr/bin/python3.11 on Debian).
inline constexpr std::string_view kLinkedInterpreter = OSTREL_LINKED_PYTHON;

// The development tree's directory of the native application. The Python
// sources and a shipped runtime archive may sit in its "py" directory.
inline constexpr std::string_view kNativeTreeDir = "src-shell";

inline constexpr std::string_view kRuntimeDirName = "python-runtime";
inline constexpr std::string_view kVenvDirName = "python-env";
inline constexpr std::string_view kCacheDirName = "python-cache";
inline constexpr std::string_view kSourceFallbackDirName = "python-src";
inline constexpr std::string_view kMarkerFileName = "requirements.sha256";

}  // namespace ostrel::python_env
