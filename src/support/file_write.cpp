/*
 * Plain write helpers that repeat interrupted and short writes and report failures with the
 * system's text.
 */
#include "support/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel {

Status write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  // The file is truncated before writing, so a failure part way leaves a short file. The mode is
  // 0644 less the umask.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(os_error_text(errno));
  if (auto written = write_all(fd.get(), content.data(), content.size()); !written) return written;
  // Released first, so UniqueFd does not repeat a close that failed.
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace ostrel
