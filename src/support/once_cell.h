// A set-once asynchronous cell: the first caller of get_or_init runs the
// initialiser, every caller that arrives meanwhile waits without blocking a
// thread, and all of them receive the stored value. If the initialising
// coroutine is destroyed before it stores a value (its execution context went
// away), the cell returns to empty and one of the waiters starts afresh.
//
// Waiters may sit on any executor (the shared runtime, a server's own
// io_context). A parked waiter is tied to its execution context through a
// service, so a context destroyed while its coroutines wait takes its parked
// waiters with it and the cell never resumes a coroutine on a dead executor.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

namespace once_cell_detail {

// A suspended waiter, type-erased; wake() hands it to its own executor.
struct ParkedWaiter {
  virtual ~ParkedWaiter() = default;
  virtual void wake() = 0;
};

template <typename Handler>
struct ParkedHandler final : ParkedWaiter {
  explicit ParkedHandler(Handler h) : handler(std::move(h)) {}
  void wake() override { boost::asio::post(std::move(handler)); }
  Handler handler;
};

// The one lock behind every cell's state and its parked waiters.
std::unique_lock<std::mutex> lock_cells();
// Parks a waiter of `cell` that belongs to `context`. Call with the lock held.
void park_locked(const void* cell, boost::asio::execution_context& context,
                 std::unique_ptr<ParkedWaiter> waiter);

// Waiters taken off a cell, to be woken once the lock is released: waking
// one hands it to its executor, which may wake a sleeping thread, and other
// threads should not wait for the lock meanwhile. Until they are woken, their
// execution contexts cannot finish shutting down.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  // Wakes what is left; call without the lock held.
  ~Wakeups();

  struct Entry {
    void* registry;
    std::unique_ptr<ParkedWaiter> waiter;
  };
  std::vector<Entry> entries;
};

// Moves every waiter parked on `cell` into `into`. Call with the lock held,
// and let `into` go after releasing it.
void take_waiters_locked(const void* cell, Wakeups& into);
// Makes sure the per-context registry exists; call without the lock held.
void prepare_context(boost::asio::execution_context& context);

}  // namespace once_cell_detail

template <typename T>
class AsyncOnceCell {
 public:
  AsyncOnceCell() = default;
  AsyncOnceCell(const AsyncOnceCell&) = delete;
  AsyncOnceCell& operator=(const AsyncOnceCell&) = delete;

  // The stored value; nullopt while empty or initialising.
  std::optional<T> get() const {
    auto lock = once_cell_detail::lock_cells();
    return value_;
  }

  bool initialising() const {
    auto lock = once_cell_detail::lock_cells();
    return initialising_;
  }

  // `init` is called at most once per initialisation attempt and returns
  // boost::asio::awaitable<T>.
  template <typename Init>
  boost::asio::awaitable<T> get_or_init(Init init) {
    namespace asio = boost::asio;
    for (;;) {
      bool run_here = false;
      {
        auto lock = once_cell_detail::lock_cells();
        if (value_) co_return *value_;
        if (!initialising_) initialising_ = true, run_here = true;
      }
      if (run_here) {
        Abandoned guard{this};
        T value = co_await init();
        {
          once_cell_detail::Wakeups wakeups;
          auto lock = once_cell_detail::lock_cells();
          value_ = value;
          initialising_ = false;
          guard.stored = true;
          once_cell_detail::take_waiters_locked(this, wakeups);
        }
        co_return value;
      }
      co_await park_until([this] { return value_.has_value() || !initialising_; });
    }
  }

  // Stores `value` unless the cell is filled already, and wakes every waiter.
  // Returns whether this value was stored.
  bool set(T value) {
    once_cell_detail::Wakeups wakeups;  // declared first: woken after the lock is released
    auto lock = once_cell_detail::lock_cells();
    if (value_) return false;
    value_ = std::move(value);
    once_cell_detail::take_waiters_locked(this, wakeups);
    return true;
  }

  // Completes once a value is stored (by set or by an initialiser).
  boost::asio::awaitable<void> wait_filled() {
    for (;;) {
      {
        auto lock = once_cell_detail::lock_cells();
        if (value_) co_return;
      }
      co_await park_until([this] { return value_.has_value(); });
    }
  }

  // Empties a filled cell whose value satisfies `stale`, so that the next
  // get_or_init runs a fresh initialisation. Returns whether it did.
  template <typename Pred>
  bool reset_if(Pred stale) {
    auto lock = once_cell_detail::lock_cells();
    if (!value_ || !stale(*value_)) return false;
    value_.reset();
    return true;
  }

  // Moves the stored value out, leaving the cell filled with a moved-from value.
  std::optional<T> take() {
    auto lock = once_cell_detail::lock_cells();
    return value_ ? std::optional<T>(std::move(*value_)) : std::nullopt;
  }

 private:
  // Suspends until the cell next changes, unless `ready` (checked under the
  // lock) already holds.
  template <typename Ready>
  boost::asio::awaitable<void> park_until(Ready ready) {
    namespace asio = boost::asio;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ready](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto& context = asio::query(executor, asio::execution::context);
          once_cell_detail::prepare_context(context);
          auto lock = once_cell_detail::lock_cells();
          if (ready()) {
            asio::post(std::move(handler));
            return;
          }
          once_cell_detail::park_locked(
              this, context,
              std::make_unique<once_cell_detail::ParkedHandler<decltype(handler)>>(
                  std::move(handler)));
        },
        asio::use_awaitable);
  }

  // Returns the cell to empty when the initialiser is destroyed (or throws)
  // before storing its value, and lets the waiters try again.
  struct Abandoned {
    AsyncOnceCell* cell;
    bool stored = false;
    ~Abandoned() {
      if (stored) return;
      once_cell_detail::Wakeups wakeups;
      auto lock = once_cell_detail::lock_cells();
      cell->initialising_ = false;
      once_cell_detail::take_waiters_locked(cell, wakeups);
    }
  };

  std::optional<T> value_;
  bool initialising_ = false;
};

}  // namespace ostrel
