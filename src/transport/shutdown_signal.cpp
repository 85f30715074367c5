/*
 * Delivers a shutdown once to a single callback, whether it is registered before or after the
 * signal fires.
 */
#include "transport/shutdown_signal.h"

namespace ostrel {

void ShutdownReceiver::on_signal(std::function<void()> callback) {
  std::unique_lock lock(mutex_);
  if (fired_) {
    // A late callback runs at once, outside the lock.
    lock.unlock();
    callback();
    return;
  }
  callback_ = std::move(callback);
}

void ShutdownReceiver::fire() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    // A second fire returns here, so the callback runs at most once.
    if (fired_) return;
    fired_ = true;
    callback = std::move(callback_);
  }
  if (callback) callback();
}

ShutdownChannel make_shutdown_channel() {
  auto receiver = std::make_shared<ShutdownReceiver>();
  auto sender = std::make_shared<ShutdownSender>(receiver);
  return {[sender] { sender->send(); }, receiver};
}

}  // namespace ostrel
