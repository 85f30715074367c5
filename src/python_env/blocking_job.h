// Runs a blocking job of the environment bootstrap on the blocking pool; a job
// that throws becomes the error "<phrase>: <what it threw>".
// g++ 12 may destroy a non-trivial temporary of a co_await expression twice,
// so callers pass the job as a named object and the phrase as a literal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/blocking_job.h"
#include "support/result.h"

namespace ostrel {

template <typename T, typename F>
boost::asio::awaitable<Result<T>> run_blocking_job(boost::asio::thread_pool& pool, F job,
                                                   const char* failure_phrase) {
  auto outcome = co_await run_blocking(pool, std::move(job));
  if (!outcome) co_return fail(failure_phrase, outcome.error());
  co_return std::move(*outcome);
}

}  // namespace ostrel
