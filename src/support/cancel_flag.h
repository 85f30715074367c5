// A flag raised by whoever asked for some work once its outcome is no longer
// wanted (the client went away); the worker checks it before starting costly
// steps. Safe to raise and read from any thread.
#pragma once

#include <atomic>
#include <memory>

namespace ostrel {

class CancelFlag {
 public:
  CancelFlag() = default;
  // Also reads as raised once `parent` is (a stream within its connection).
  explicit CancelFlag(std::shared_ptr<const CancelFlag> parent) : parent_(std::move(parent)) {}
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  void cancel() noexcept { raised_.store(true, std::memory_order_release); }
  bool cancelled() const noexcept {
    return raised_.load(std::memory_order_acquire) || (parent_ && parent_->cancelled());
  }

 private:
  std::atomic<bool> raised_{false};
  std::shared_ptr<const CancelFlag> parent_;
};

}  // namespace ostrel
