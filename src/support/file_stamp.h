// A file's identity and last change, for readers that re-read a file only
// when it changed: one stat(2) per look.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/result.h"

namespace ostrel {

// As stat(2) gives them: a file replaced through a rename or rewritten in
// place compares unequal.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t size = -1;  // -1: no such file

  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file`; a missing file gives the default stamp (size -1).
// Errors: the system's text.
Result<FileStamp> stamp_file(const std::filesystem::path& file);

// Timestamps advance in clock ticks, so two writes within one tick can leave
// equal stamps: a file changed within the last second must be read again
// even when its stamp did not move.
bool changed_recently(const FileStamp& stamp);

}  // namespace ostrel
