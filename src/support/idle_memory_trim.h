// Hands back to the system the memory the allocator keeps after a burst. The
// allocator holds freed blocks in its per-thread arenas for reuse, so a long
// running server that once served a flood of requests would keep that flood's
// footprint for good; once the process has been quiet for a while, the free
// pages are returned (malloc_trim).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ostrel {

class IdleMemoryTrim {
 public:
  // Trims once after each active period followed by `quiet` without activity.
  explicit IdleMemoryTrim(std::chrono::milliseconds quiet);
  ~IdleMemoryTrim();
  IdleMemoryTrim(const IdleMemoryTrim&) = delete;
  IdleMemoryTrim& operator=(const IdleMemoryTrim&) = delete;

  // Cheap enough for every accepted connection.
  void note_activity() { activity_.fetch_add(1, std::memory_order_relaxed); }
  // How many trims ran, for tests.
  std::uint64_t trims() const { return trims_.load(std::memory_order_relaxed); }

 private:
  void watch(std::chrono::milliseconds quiet);

  std::atomic<std::uint64_t> activity_{0};
  std::atomic<std::uint64_t> trims_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ostrel
