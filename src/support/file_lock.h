// An exclusive lock shared by every process that opens the same lock file:
// flock(2) on a file kept beside the data it guards, so that two processes'
// read-modify-write cycles of one file take turns instead of overwriting each
// other's update. The lock file is never removed: removing it would let a
// newcomer lock a fresh file while an older holder still holds the old one.
#pragma once

#include <filesystem>

#include "support/result.h"
#include "support/unique_fd.h"

namespace ostrel {

class FileLock {
 public:
  // Blocks until the lock is held; creates the lock file (owner-only) if
  // needed. Errors: the system's text.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;
  // Closing the descriptor releases the lock.
  ~FileLock() = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrel
