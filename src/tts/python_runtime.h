// The embedded interpreter: started once per process and never shut down, and
// entered from any thread through one long-lived Python thread state per
// thread, so that a call costs a lock hand-over rather than a thread state.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/result.h"

namespace ostrel::python {

// Starts the interpreter if this process has none yet. It reads PYTHONHOME,
// PYTHONPATH and PYTHONDONTWRITEBYTECODE from the environment as they are now,
// installs no signal handlers, and reports `executable` as sys.executable so
// that a virtual environment's interpreter puts its site-packages (and their
// .pth files) in place. The interpreter lock is free when this returns.
Status start_interpreter(const std::filesystem::path& executable);

// Holds the interpreter lock for its lifetime on the calling thread's own
// thread state (created on the thread's first use and kept until the thread
// ends). Never wait on anything else while holding one.
class Gil {
 public:
  Gil();
  ~Gil();
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;
};

template <typename F>
auto with_gil(F&& job) {
  Gil gil;
  return std::forward<F>(job)();
}

// The pending Python exception as "<type qualname>: <str(exception)>", with
// "<exception str() failed>" after the colon when str() itself raises.
// Clears the exception. Call with the lock held.
std::string take_error_text();

}  // namespace ostrel::python
