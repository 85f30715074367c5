#include "support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "support/file_write.h"
#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel {

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  // open() with O_EXCL rather than mkstemp, so the file gets the umask's usual
  // permissions instead of 0600.
  static std::atomic<unsigned> counter{0};
  UniqueFd fd;
  std::string temp;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = (target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(),
                                              ::getpid(), counter.fetch_add(1)))
               .string();
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (!fd.valid()) return fail(os_error_text(EEXIST));

  auto give_up = [&](std::string error) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd.get(), content.data(), content.size()); !written) {
    return give_up(written.error());
  }
  if (::fsync(fd.get()) != 0) return give_up(os_error_text(errno));
  if (::close(fd.release()) != 0) {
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
