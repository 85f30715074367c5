#include "support/once_cell.h"

#include <condition_variable>
#include <list>
#include <vector>

namespace ostrel::once_cell_detail {

namespace {

class WaiterRegistry;

struct Parked {
  const void* cell;
  WaiterRegistry* registry;
  std::unique_ptr<ParkedWaiter> waiter;
};

std::mutex& cells_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::list<Parked>& parked() {
  static std::list<Parked> waiters;
  return waiters;
}

// Signalled whenever a context's last waiter in the course of waking is handed over.
std::condition_variable& handed_over() {
  static std::condition_variable signal;
  return signal;
}

// One per execution context that ever parked a waiter. When the context shuts
// down, its parked waiters are taken out of every cell and destroyed there, as
// the context destroys its own pending handlers.
class WaiterRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static boost::asio::execution_context::id id;

  explicit WaiterRegistry(boost::asio::execution_context& context) : service(context) {}

  // Waiters of this context taken off their cells but not yet handed over.
  // Counted under the lock.
  int waking = 0;

  void shutdown() override {
    std::vector<std::unique_ptr<ParkedWaiter>> mine;
    {
      auto lock = lock_cells();
      // A waiter being woken is handed to this context's executor: the
      // context must not go before that has happened.
      handed_over().wait(lock, [this] { return waking == 0; });
      auto& all = parked();
      for (auto it = all.begin(); it != all.end();) {
        if (it->registry == this) {
          mine.push_back(std::move(it->waiter));
          it = all.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Destroyed outside the lock: a destroyed coroutine frame may itself be an
    // initialiser whose clean-up takes the lock.
    mine.clear();
  }
};

boost::asio::execution_context::id WaiterRegistry::id;

}  // namespace

std::unique_lock<std::mutex> lock_cells() { return std::unique_lock(cells_mutex()); }

void prepare_context(boost::asio::execution_context& context) {
  boost::asio::use_service<WaiterRegistry>(context);
}

void park_locked(const void* cell, boost::asio::execution_context& context,
                 std::unique_ptr<ParkedWaiter> waiter) {
  // The registry exists already (prepare_context); use_service only finds it.
  auto& registry = boost::asio::use_service<WaiterRegistry>(context);
  parked().push_back(Parked{cell, &registry, std::move(waiter)});
}

void take_waiters_locked(const void* cell, Wakeups& into) {
  auto& all = parked();
  for (auto it = all.begin(); it != all.end();) {
    if (it->cell == cell) {
      ++it->registry->waking;
      into.entries.push_back({it->registry, std::move(it->waiter)});
      it = all.erase(it);
    } else {
      ++it;
    }
  }
}

Wakeups::~Wakeups() {
  if (entries.empty()) return;
  for (Entry& entry : entries) entry.waiter->wake();
  auto lock = lock_cells();
  bool last = false;
  for (Entry& entry : entries) {
    // The handler was moved into its executor; what is left holds nothing.
    entry.waiter.reset();
    last |= --static_cast<WaiterRegistry*>(entry.registry)->waking == 0;
  }
  if (last) handed_over().notify_all();
}

}  // namespace ostrel::once_cell_detail
