/*
 * ProtocolOutput holds one mutex across each whole write, so lines from the main thread and the
 * speaking thread never interleave. ModuleLog copies each line to standard error and, after DEBUG
 * ON, to a debug file.
 */
#include "sd_module/module_output.h"

#include <unistd.h>

#include <cerrno>

namespace ostrel::sd {

void ProtocolOutput::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the dispatcher has gone; its end of input ends the module
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ModuleLog::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::string whole = "sd_ostrel: ";
  whole += text;
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
  if (debug_) {
    std::fwrite(whole.data(), 1, whole.size(), debug_);
    std::fflush(debug_);
  }
}

bool ModuleLog::debug_to(const std::string& file) {
  // The new file is opened before the lock is taken, and the old file is closed only once that
  // open succeeds, so a failed DEBUG ON keeps logging to the previous file.
  std::FILE* opened = std::fopen(file.c_str(), "ae");
  if (!opened) return false;
  std::lock_guard lock(mutex_);
  if (debug_) std::fclose(debug_);
  debug_ = opened;
  return true;
}

void ModuleLog::debug_off() {
  std::lock_guard lock(mutex_);
  if (debug_) std::fclose(debug_);
  debug_ = nullptr;
}

ModuleLog::~ModuleLog() { debug_off(); }

}  // namespace ostrel::sd
