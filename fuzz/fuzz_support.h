// Shared by the fuzz targets: a quiet console, a scratch directory that is
// removed at exit, and an application handle over a recording platform.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "host/recording_platform.h"
#include "support/console.h"

namespace ostrel::fuzz {

// Console lines for every input would cost more than the code under test.
inline void quiet_console() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) set_console_stream(sink);
}

// A fresh directory under the temporary directory, removed when the process exits.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// An application whose data directory is `data_dir`; events go nowhere.
inline App recording_app(const std::filesystem::path& data_dir) {
  return App(std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, data_dir, data_dir));
}

// Stops the process when an invariant of the code under test does not hold;
// libFuzzer keeps the input that did it.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace ostrel::fuzz
