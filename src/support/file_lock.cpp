#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/system_error.h"

namespace ostrel {

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  // Not followed through a link, and never a FIFO or device: O_NONBLOCK keeps
  // the open itself from waiting on one.
  UniqueFd fd(
      ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid()) return fail("cannot open lock file " + lock_file.string(), os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail("cannot lock " + lock_file.string(), os_error_text(errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace ostrel
