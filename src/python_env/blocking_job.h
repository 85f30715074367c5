// Runs a blocking job of the environment bootstrap on the blocking pool; a job
// that throws becomes the error "<phrase>: <what it threw>".
// g++ 12 may destroy a non-trivial temporary of a co_await expression twice,
// so callers pass the job as a named object and the phrase as a literal.
#pragma once

#include <exception>
#include <string>

#include "support/blocking.h"
#include "support/result.h"

namespace ostrel {

template <typename T, typename F>
boost::asio::awaitable<Result<T>> run_blocking_job(boost::asio::thread_pool& pool, F job,
                                                   const char* failure_phrase) {
  std::string failure;
  try {
    co_return co_await spawn_blocking(pool, std::move(job));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "the job ended without a result";
  }
  co_return fail(failure_phrase, failure);
}

}  // namespace ostrel
