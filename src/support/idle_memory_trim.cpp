/*
 * A background thread checks the activity counter once every quiet interval. It trims once when an
 * interval shows no new activity after one that did.
 */
#include "support/idle_memory_trim.h"

#include <malloc.h>

namespace ostrel {

// thread_ is declared after the other members, so they exist before watch starts.
IdleMemoryTrim::IdleMemoryTrim(std::chrono::milliseconds quiet)
    : thread_([this, quiet] { watch(quiet); }) {}

IdleMemoryTrim::~IdleMemoryTrim() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleMemoryTrim::watch(std::chrono::milliseconds quiet) {
  std::uint64_t seen = 0;
  bool active_since_trim = false;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, quiet, [this] { return stopping_; })) {
    const std::uint64_t now = activity_.load(std::memory_order_relaxed);
    if (now != seen) {
      seen = now;
      active_since_trim = true;
    } else if (active_since_trim) {
      active_since_trim = false;
      malloc_trim(0);
      trims_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace ostrel
