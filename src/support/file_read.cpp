/*
 * Both readers open without blocking. read_open_file then accepts only a regular file no larger
 * than the limit and reads it into a string that grows as needed. It fails if the content passes
 * the limit while it is being read.
 */
#include "support/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel {

namespace {

constexpr const char* kNulInPath = "path contains a NUL character";

Result<std::string> read_open_file(UniqueFd fd, std::size_t max_bytes) {
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", max_bytes)); };
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();

  // The size is a hint only: the file may grow or shrink while it is read.
  std::string data;
  // One byte beyond the reported size lets the loop reach end of file without growing. With
  // max_bytes 10, a 10-byte file gets an 11-byte buffer and stops at 10. A file that grew to 11
  // bytes fills the buffer and fails.
  data.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > max_bytes) return too_large();
      // Doubles the buffer, to at least 4096 bytes but never past max_bytes + 1, so a file that
      // reports size 0 is still read in full.
      data.resize(std::min(max_bytes + 1, std::max<std::size_t>(data.size() * 2, 4096)));
    }
    const ssize_t got = ::read(fd.get(), data.data() + used, data.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) return too_large();
  data.resize(used);
  return data;
}

}  // namespace

bool has_embedded_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (has_embedded_nul(path)) return fail(kNulInPath);
  // O_NONBLOCK keeps a FIFO from stalling the open; such a file is then rejected as not regular.
  return read_open_file(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
                        max_bytes);
}

Result<std::string> read_regular_file_at(int dir_fd, const std::string& name, std::size_t max_bytes) {
  if (name.find('\0') != std::string::npos) return fail(kNulInPath);
  return read_open_file(UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
                        max_bytes);
}

}  // namespace ostrel
