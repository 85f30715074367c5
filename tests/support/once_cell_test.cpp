// The set-once asynchronous cell: one initialisation shared by callers on any
// executor, and a fresh start when the initialising caller is abandoned.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/blocking_job.h"
#include "support/once_cell.h"

namespace ostrel::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An initialiser that waits on a timer of its own executor before giving `value`.
asio::awaitable<int> slow_value(std::atomic<int>* runs, int value,
                                std::chrono::milliseconds wait_for) {
  runs->fetch_add(1);
  asio::steady_timer timer(co_await asio::this_coro::executor, wait_for);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

// An initialiser that gives `value` once the test cancels `gate`.
asio::awaitable<int> gated_value(std::atomic<int>* runs, int value, asio::steady_timer* gate) {
  runs->fetch_add(1);
  boost::system::error_code ignored;
  co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return value;
}

asio::awaitable<int> quick_value(std::atomic<int>* runs, int value) {
  runs->fetch_add(1);
  co_return value;
}

// Marks when the coroutine frame that holds it is destroyed.
struct FrameGone {
  std::shared_ptr<bool> flag;
  ~FrameGone() { *flag = true; }
};

TEST(AsyncOnceCell, ConcurrentCallersOnDifferentExecutorsShareOneInitialisation) {
  AsyncOnceCell<int> cell;
  std::atomic<int> runs{0};
  asio::thread_pool pool(3);
  asio::io_context server;  // a context of its own, like the HTTP server's
  auto server_work = asio::make_work_guard(server);
  std::thread server_thread([&] { server.run(); });

  auto call = [&](auto& executor_owner) {
    auto init = [&runs] {
      // A short real wait keeps the initialisation open while the others arrive.
      return slow_value(&runs, 42, 100ms);
    };
    return asio::co_spawn(executor_owner, cell.get_or_init(init), asio::use_future);
  };
  std::vector<std::future<int>> results;
  for (int i = 0; i < 6; ++i) results.push_back(call(pool));
  for (int i = 0; i < 6; ++i) results.push_back(call(server));
  for (auto& result : results) EXPECT_EQ(result.get(), 42);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cell.get(), 42);

  server_work.reset();
  server_thread.join();
  pool.join();
}

TEST(AsyncOnceCell, AnAbandonedInitialiserLetsAWaiterStartAfresh) {
  AsyncOnceCell<int> cell;
  std::atomic<int> runs{0};
  asio::io_context waiting;
  std::optional<int> waiter_value;

  {
    asio::io_context doomed;
    auto forever = [&runs] { return slow_value(&runs, 1, 24h); };
    asio::co_spawn(doomed, cell.get_or_init(forever), asio::detached);
    doomed.poll();  // the initialiser starts and waits on its timer
    ASSERT_TRUE(cell.initialising());

    auto quick = [&runs] { return quick_value(&runs, 2); };
    asio::co_spawn(waiting, cell.get_or_init(quick),
                   [&](std::exception_ptr, int value) { waiter_value = value; });
    waiting.poll();  // parks behind the running initialisation
    ASSERT_FALSE(waiter_value);
  }  // the initialiser's context is destroyed with the initialiser in it

  EXPECT_FALSE(cell.initialising());
  waiting.run();
  ASSERT_TRUE(waiter_value);
  EXPECT_EQ(*waiter_value, 2);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(cell.get(), 2);
}

TEST(AsyncOnceCell, AWaiterWhoseContextIsDestroyedIsNeverResumed) {
  AsyncOnceCell<int> cell;
  std::atomic<int> runs{0};
  asio::io_context initialising;
  std::optional<int> value;
  auto gone = std::make_shared<bool>(false);

  asio::steady_timer gate(initialising, 24h);
  auto slow = [&runs, &gate] { return gated_value(&runs, 5, &gate); };
  asio::co_spawn(initialising, cell.get_or_init(slow),
                 [&](std::exception_ptr, int v) { value = v; });
  initialising.poll();
  {
    auto waiter = [&]() -> asio::awaitable<void> {
      FrameGone marker{gone};
      auto never = [&runs] { return quick_value(&runs, 99); };
      co_await cell.get_or_init(never);
      ADD_FAILURE() << "resumed after its context was destroyed";
    };
    asio::io_context short_lived;
    asio::co_spawn(short_lived, waiter(), asio::detached);
    short_lived.poll();
    EXPECT_FALSE(*gone);
  }
  EXPECT_TRUE(*gone) << "the parked waiter went with its context";

  gate.cancel();
  initialising.run();  // the value is stored and the remaining waiters woken
  EXPECT_EQ(value, 5);
  EXPECT_EQ(runs.load(), 1);
}

// A job that finishes just as its caller's context is being destroyed: the
// caller is resumed before the context goes, or its frame goes with the
// context, and the result is never handed to a context already gone (under the
// address sanitizer such a hand-over is reported).
TEST(RunBlocking, ACallersContextDestroyedAsTheJobFinishesIsNeverUsedAfterwards) {
  asio::thread_pool pool(2);
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> finishing{false};
    auto job = [&finishing, round] {
      finishing = true;
      // Spread the end of the job around the context's destruction.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
      return round;
    };
    auto gone = std::make_shared<bool>(false);
    auto context = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *context,
        [&pool, job, gone]() -> asio::awaitable<void> {
          FrameGone frame{gone};
          (void)co_await run_blocking(pool, job);
        },
        asio::detached);
    context->poll();  // parks the caller in the cell, unless the job was quicker
    while (!finishing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 25));
    context.reset();
    ASSERT_TRUE(*gone) << "round " << round;
  }
  pool.join();
}

TEST(RunBlocking, GivesTheJobsValueOrWhyItDidNotCompleteOnTheCallersExecutor) {
  asio::thread_pool pool(2);
  asio::io_context caller;
  std::optional<Result<std::vector<int>>> done;
  std::optional<Result<int>> thrown;
  std::thread::id job_thread, resumed_thread;
  asio::co_spawn(caller,
                 run_blocking(pool,
                              [&] {
                                job_thread = std::this_thread::get_id();
                                return std::vector<int>{1, 2, 3};
                              }),
                 [&](std::exception_ptr, Result<std::vector<int>> r) {
                   resumed_thread = std::this_thread::get_id();
                   done = std::move(r);
                 });
  asio::co_spawn(caller, run_blocking(pool, []() -> int { throw std::runtime_error("boom"); }),
                 [&](std::exception_ptr, Result<int> r) { thrown = std::move(r); });
  auto work = asio::make_work_guard(caller);
  while (!done || !thrown) caller.run_one();
  ASSERT_TRUE(*done);
  EXPECT_EQ(**done, (std::vector<int>{1, 2, 3}));
  ASSERT_FALSE(*thrown);
  EXPECT_EQ(thrown->error(), "boom");
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_thread, std::this_thread::get_id());
  pool.join();
}

}  // namespace
}  // namespace ostrel::testing
