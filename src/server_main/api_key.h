// The API key file: one key on its first line, in a file that only its owner
// may read, so that a key on a shared machine is not handed to other users.
#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace ostrel::server_main {

// The key without surrounding white space. Refuses a file that is not a
// regular file, that group or others may read or write, that belongs to
// another user, that is over 4 KiB, or whose key is empty.
Result<std::string> read_api_key_file(const std::filesystem::path& file);

}  // namespace ostrel::server_main
