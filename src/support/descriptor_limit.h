// The process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include <cstddef>

namespace ostrel {

// Raises the soft limit to the hard one: a desktop session's soft limit
// (often 1,024) is far below what the kernel allows a process that asks.
// Returns the soft limit in force afterwards.
std::size_t raise_descriptor_limit();

// The soft limit in force.
std::size_t descriptor_limit();

}  // namespace ostrel
