// Runs a blocking job on a pool and awaits its outcome from any executor.
// Unlike a plain post back to the caller's executor, the completion waits in a
// set-once cell, so a caller whose execution context is destroyed meanwhile
// (a stopped server's io_context) is dropped with that context instead of
// being resumed on it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "support/once_cell.h"
#include "support/result.h"

namespace ostrel {

template <typename T>
boost::asio::awaitable<T> await_outcome(std::shared_ptr<AsyncOnceCell<T>> done) {
  co_await done->wait_filled();
  co_return std::move(*done->take());
}

// The job's value, or a description of why the job did not complete (it threw).
// The job is handed to the pool at once; await the result right away. (Not a
// coroutine itself: g++ 12 mishandles non-trivial coroutine parameters that
// are moved into a lambda.)
template <typename F>
auto run_blocking(boost::asio::thread_pool& pool, F job)
    -> boost::asio::awaitable<Result<std::invoke_result_t<F&>>> {
  using Outcome = Result<std::invoke_result_t<F&>>;
  auto done = std::make_shared<AsyncOnceCell<Outcome>>();
  boost::asio::post(pool, [done, job = std::move(job)]() mutable {
    try {
      done->set(Outcome(job()));
    } catch (const std::exception& error) {
      done->set(fail(error.what()));
    } catch (...) {
      done->set(fail("the job failed with an unknown exception"));
    }
  });
  return await_outcome(std::move(done));
}

}  // namespace ostrel
