// A one-shot, payload-free shutdown signal. The sending half is a function the
// server's owner keeps; calling it, or dropping its last copy, fires the signal once.
// The receiving half belongs to the running server.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

class ShutdownReceiver {
 public:
  // Runs `callback` once when the signal fires (at once if it already has).
  void on_signal(std::function<void()> callback);

 private:
  friend class ShutdownSender;
  void fire();

  std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> callback_;
};

class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<ShutdownReceiver> receiver)
      : receiver_(std::move(receiver)) {}
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  ~ShutdownSender() { send(); }

  void send() { receiver_->fire(); }

 private:
  std::shared_ptr<ShutdownReceiver> receiver_;
};

struct ShutdownChannel {
  std::function<void()> send;  // fires on call or when its last copy is dropped
  std::shared_ptr<ShutdownReceiver> receiver;
};

ShutdownChannel make_shutdown_channel();

}  // namespace ostrel
