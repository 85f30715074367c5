// Shares a bounded amount of request state among all connections: streams
// open at once and request body bytes buffered, so that many connections
// together cannot take more than the server can hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace ostrel {

class RequestBudget {
 public:
  RequestBudget(std::size_t max_streams, std::size_t max_body_bytes)
      : max_streams_(max_streams), max_body_bytes_(max_body_bytes) {}

  // Each take that succeeds is matched by one give of the same amount.
  bool take_stream() { return take(streams_, 1, max_streams_); }
  void give_stream() { streams_.fetch_sub(1); }
  bool take_body_bytes(std::size_t count) { return take(body_bytes_, count, max_body_bytes_); }
  void give_body_bytes(std::size_t count) { body_bytes_.fetch_sub(count); }

  // The budget every server of the process shares: memory is the process's.
  static std::shared_ptr<RequestBudget> process();

 private:
  static bool take(std::atomic<std::size_t>& used, std::size_t count, std::size_t limit) {
    std::size_t now = used.load();
    do {
      if (count > limit || now > limit - count) return false;
    } while (!used.compare_exchange_weak(now, now + count));
    return true;
  }

  const std::size_t max_streams_;
  const std::size_t max_body_bytes_;
  std::atomic<std::size_t> streams_{0};
  std::atomic<std::size_t> body_bytes_{0};
};

}  // namespace ostrel
