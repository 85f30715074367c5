/*
 * Reads the API key from a file after checking, on the opened descriptor, that it is a regular
 * file owned by the effective user, has no group or other permission bits, and is at most
 * kMaxKeyFileBytes. Only the first line is kept. It is trimmed of spaces, tabs and carriage
 * returns at both ends, and it is refused if empty or if any control character or space remains
 * inside.
 */
#include "server_main/api_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel::server_main {

namespace {

constexpr off_t kMaxKeyFileBytes = 4096;

}  // namespace

Result<std::string> read_api_key_file(const std::filesystem::path& file) {
  const std::string name = file.string();
  // The checks run on the opened file, so a swap after them changes nothing.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from blocking on a
  // FIFO.
  if (!fd.valid()) return fail("cannot open API key file " + name, os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return fail("cannot read API key file " + name, os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("API key file " + name + " is not a regular file");
  if (info.st_uid != ::geteuid()) return fail("API key file " + name + " belongs to another user");
  // Any group or other bit is refused: mode 0640 fails, while 0600 or 0400 passes.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail("API key file " + name + " may be read or written by others; chmod 600 it");
  }
  if (info.st_size > kMaxKeyFileBytes)
    return fail("API key file " + name + " is larger than 4 KiB");

  // The buffer is sized from fstat. The loop retries on EINTR and stops at end of file, and the
  // resize drops what a file that shrank did not supply.
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("cannot read API key file " + name, os_error_text(errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  // Everything after the first newline is ignored.
  const std::size_t line_end = text.find('\n');
  if (line_end != std::string::npos) text.resize(line_end);
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return fail("API key file " + name + " holds no key");
  const auto last = text.find_last_not_of(" \t\r");
  std::string key = text.substr(first, last - first + 1);
  // A client sends the key as one header token: one with a NUL, a control
  // character or white space inside could never be presented.
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // Tabs fall below 0x20, so a tab inside the key is refused here; trimming only removed leading
    // and trailing ones.
    if (byte < 0x20 || byte == 0x7F || c == ' ') {
      return fail("API key file " + name +
                  ": the key contains white space or control characters, which no client can send");
    }
  }
  return key;
}

}  // namespace ostrel::server_main
