// Unpacking of runtime archives (tar with gzip or Zstandard).
//
// An archive is unpacked into a staging directory inside the destination and
// its top-level entries are moved into place only after the whole archive was
// read; a failed or truncated unpacking leaves the destination as it was.
// Entries never land outside the destination: absolute paths, ".." components,
// paths through symbolic links, and links whose target leads outside are not
// written.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"
#include "support/unique_fd.h"

namespace ostrel {

Status extract_archive_from_path(const std::filesystem::path& archive,
                                 const std::filesystem::path& destination);

// `name` decides the format: it must end in ".tar.gz" or ".tar.zst" (any case).
Status extract_archive_from_reader(UniqueFd file, const std::filesystem::path& destination,
                                   std::string_view name);

}  // namespace ostrel
