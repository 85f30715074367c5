// Plain writes whose errors carry the system's text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// Writes all of `size` bytes to `fd`, resuming after short writes.
Status write_all(int fd, const void* data, std::size_t size);

// Creates or truncates `path` and writes `content` into it.
Status write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace ostrel
