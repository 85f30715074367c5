// The queue in front of the one Python worker thread. Generations wait in two
// lanes: the window's own, always served first, and the API's, bounded so that
// a burst of clients cannot pile up work without end. A waiting job whose
// requester has gone is dropped without reaching the interpreter.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "support/cancel_flag.h"

namespace ostrel {

enum class GenerationLane { Window, Api };

// API generations that may wait for the worker at once (the one running is
// not counted).
inline constexpr std::size_t kMaxWaitingApiGenerations = 16;

class GenerationQueue {
 public:
  // Runs `job(true)` on `worker` once no window job waits before it, or
  // `job(false)` when `cancel` is raised before its turn. False (and the job
  // dropped unrun) when the lane is full.
  bool enqueue(boost::asio::thread_pool& worker, GenerationLane lane,
               std::shared_ptr<const CancelFlag> cancel, std::function<void(bool run)> job);
  // The same for a later part of a request that was let in already (a
  // stream's next segment): never refused, it waits at the end of its lane.
  void enqueue_admitted(boost::asio::thread_pool& worker, GenerationLane lane,
                        std::shared_ptr<const CancelFlag> cancel,
                        std::function<void(bool run)> job);

  // The queue of the process: there is one interpreter.
  static GenerationQueue& instance();

 private:
  struct Entry {
    std::shared_ptr<const CancelFlag> cancel;
    std::function<void(bool)> job;
    bool wanted() const { return !cancel || !cancel->cancelled(); }
  };
  bool enqueue_entry(boost::asio::thread_pool& worker, GenerationLane lane, Entry entry,
                     bool capped);
  // One call per enqueued entry is posted to the worker; each runs whichever
  // entry is first in line by then.
  void run_next();

  std::mutex mutex_;
  std::deque<Entry> window_;
  std::deque<Entry> api_;
};

}  // namespace ostrel
