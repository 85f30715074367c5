/*
 * Turns a stat(2) result into a FileStamp, treats a missing file as the default stamp, and judges
 * recency from the status-change time.
 */
#include "support/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "support/system_error.h"

namespace ostrel {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  // tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

constexpr std::int64_t kSettleNs = 1'000'000'000;

}  // namespace

Result<FileStamp> stamp_file(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows a symbolic link, so the stamp describes the linked file.
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return FileStamp{};
    return fail(os_error_text(errno));
  }
  return FileStamp{.device = info.st_dev,
                   .inode = info.st_ino,
                   .modified_ns = nanoseconds(info.st_mtim),
                   .changed_ns = nanoseconds(info.st_ctim),
                   .size = info.st_size};
}

bool changed_recently(const FileStamp& stamp) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Compares the ctime with the wall clock. A missing file's changed_ns of 0 never counts as
  // recent.
  return now_ns - stamp.changed_ns < kSettleNs;
}

}  // namespace ostrel
