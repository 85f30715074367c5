// Reading files whose names come from outside, where an entry may not be what
// its name says: a FIFO would block the reader for good, a device or a huge
// file would exhaust memory, and a name with an embedded NUL would reach the
// system as the shorter name before the NUL.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/result.h"

namespace ostrel {

// True when the path holds a NUL character, which no file name can contain.
bool has_embedded_nul(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`. The file is
// opened without blocking and checked with fstat before anything is read.
// Errors: the system's text, "not a regular file", "larger than N bytes",
// "path contains a NUL character".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// The same for `name` relative to the open directory `dir_fd`.
Result<std::string> read_regular_file_at(int dir_fd, const std::string& name, std::size_t max_bytes);

}  // namespace ostrel
