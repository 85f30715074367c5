#include "python_env/bootstrap.h"

namespace ostrel {

// Placeholder until the discovery, archive and venv steps land.
boost::asio::awaitable<Result<PythonEnv>> ensure_python_env(App) {
  co_return fail("Python environment bootstrap is not available yet");
}

}  // namespace ostrel
