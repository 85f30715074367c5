#include "support/console.h"

#include <atomic>
#include <mutex>
#include <string>

namespace ostrel {

namespace {
std::atomic<std::FILE*> console_stream{nullptr};
std::mutex console_mutex;
}  // namespace

void set_console_stream(std::FILE* stream) { console_stream.store(stream); }

void console_line(std::string_view text) {
  std::FILE* stream = console_stream.load();
  if (stream == nullptr) stream = stdout;
  std::string line(text);
  line += '\n';
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace ostrel
