// The module's two outputs: the protocol on standard output, where answers
// and events from two threads must never interleave, and its log (standard
// error, which speech-dispatcher keeps, or the file a DEBUG ON names).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel::sd {

class ProtocolOutput {
 public:
  explicit ProtocolOutput(int fd) : fd_(fd) {}
  // Writes `text` whole before any other writer's text.
  void write(std::string_view text);

 private:
  int fd_;
  std::mutex mutex_;
};

class ModuleLog {
 public:
  // One line, "sd_ostrel: " first.
  void line(std::string_view text);
  // Also into `file` (appended) until turned off; false when it cannot be opened.
  bool debug_to(const std::string& file);
  void debug_off();
  ~ModuleLog();

 private:
  std::mutex mutex_;
  std::FILE* debug_ = nullptr;
};

}  // namespace ostrel::sd
