// The embedded interpreter and the once-per-process pipeline initialisation.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "python_env/bootstrap.h"
#include "python_env/setup_progress.h"
#include "support/result.h"

namespace ostrel {

// Completes the one-time bootstrap and pipeline initialisation, or joins the
// one in progress; every caller gets the same outcome. Callers may await it
// from any executor.
boost::asio::awaitable<Status> ensure_initialized(App app);
boost::asio::awaitable<Status> initialize(App app);
// True once the initialisation has succeeded.
bool tts_ready();

// A failed initialisation as the window's engine banner shows it.
struct TtsFailure {
  std::string error;    // the error text the initialisation returned
  std::string advice;   // what went wrong and what to do, in a person's words
  std::string details;  // pip's last output lines, when pip failed
  bool retryable = false;
};
// The stored failure; nothing while not failed.
std::optional<TtsFailure> tts_failure();
// Forgets a stored failure whose cause can pass (network, pip, download, disk),
// so that the next ensure_initialized runs the whole initialisation again.
// A failure that cannot pass stays. Returns whether it forgot one.
bool reset_retryable_failure();

// How the environment is prepared before the interpreter starts.
using Bootstrap = std::function<boost::asio::awaitable<Result<PythonEnv>>(App)>;
// ensure_initialized with another bootstrap than ensure_python_env, for tools
// and tests that prepare the environment themselves. Only the bootstrap of the
// caller that runs the one initialisation is used.
boost::asio::awaitable<Status> ensure_initialized_with(App app, Bootstrap bootstrap);

// Starts the interpreter if needed, puts the environment's directories first
// on sys.path, imports tts_module and builds its pipeline. Prints its progress
// on the console. Blocks; call it from a blocking worker.
// `progress` hears the module's model and voice downloads (step "model"), now
// and in later generations.
Status initialize_pipeline_once(const PythonEnv& env, ProgressSink progress = {});

}  // namespace ostrel
