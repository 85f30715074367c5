// One running instance per user: the first launch holds a lock file and
// listens on a Unix socket beside it; a later launch finds the lock taken,
// asks the running instance to bring its window forward, and exits. Works
// with or without a D-Bus session. Both files live in
// $XDG_RUNTIME_DIR/com.ostrel.tts (or /tmp/com.ostrel.tts-<uid>).
#pragma once

#include <functional>
#include <memory>

namespace ostrel::shell {

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock if it is free. Secondary means another instance holds it.
  static std::unique_ptr<SingleInstance> acquire(Role& role);
  ~SingleInstance();

  // Secondary: tells the running instance to show its window. False when it
  // could not be reached.
  static bool notify_running_instance();

  // Primary: calls `on_second_launch` on the main loop for each later launch.
  void listen(std::function<void()> on_second_launch);

 private:
  SingleInstance() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::shell
