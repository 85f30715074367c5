// Runs blocking work on a pool and resumes the awaiting coroutine on its own
// executor. (On Boost 1.74, co_await post(pool, use_awaitable) does not move a
// coroutine onto the pool, so the job is handed over explicitly.)
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace ostrel {

template <typename F>
auto spawn_blocking(boost::asio::thread_pool& pool, F job)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  auto caller = co_await asio::this_coro::executor;
  // The handler receives an exception pointer so that a throwing job rethrows
  // in the caller instead of ending the process.
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(std::exception_ptr, std::optional<R>)>(
      [&pool, caller](auto handler, F job) {
        asio::post(pool, [handler = std::move(handler), job = std::move(job), caller]() mutable {
          std::exception_ptr error;
          std::optional<R> value;
          try {
            value.emplace(job());
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(caller, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
          });
        });
      },
      asio::use_awaitable, std::move(job));
  co_return std::move(*outcome);
}

}  // namespace ostrel
