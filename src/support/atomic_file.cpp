#include "support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "support/system_error.h"

namespace ostrel {

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  // open() with O_EXCL rather than mkstemp, so the file gets the umask's usual
  // permissions instead of 0600.
  static std::atomic<unsigned> counter{0};
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(),
                                              ::getpid(), counter.fetch_add(1)))
               .string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (fd < 0) return fail(os_error_text(EEXIST));

  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  };
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  return {};
}

}  // namespace ostrel
