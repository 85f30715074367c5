/*
 * Implements the two-lane queue. Each accepted enqueue stores its entry under the mutex and posts
 * one run_next call to the worker, and each run_next then pops whatever leads at that moment,
 * window lane before API lane. Cancelled API entries are pruned at each API enqueue and get
 * job(false) outside the lock. Their posted calls remain, so some run_next calls find both lanes
 * empty and return.
 */
#include "tts/generation_queue.h"

#include <boost/asio/post.hpp>
#include <vector>

namespace ostrel {

GenerationQueue& GenerationQueue::instance() {
  static GenerationQueue queue;
  return queue;
}

bool GenerationQueue::enqueue(boost::asio::thread_pool& worker, GenerationLane lane,
                              std::shared_ptr<const CancelFlag> cancel,
                              std::function<void(bool)> job) {
  return enqueue_entry(worker, lane, {std::move(cancel), std::move(job)}, true);
}

void GenerationQueue::enqueue_admitted(boost::asio::thread_pool& worker, GenerationLane lane,
                                       std::shared_ptr<const CancelFlag> cancel,
                                       std::function<void(bool)> job) {
  enqueue_entry(worker, lane, {std::move(cancel), std::move(job)}, false);
}

bool GenerationQueue::enqueue_entry(boost::asio::thread_pool& worker, GenerationLane lane,
                                    Entry entry, bool capped) {
  std::vector<Entry> dropped;
  bool accepted = true;
  {
    std::lock_guard lock(mutex_);
    if (lane == GenerationLane::Window) {
      window_.push_back(std::move(entry));
    } else {
      // Requesters that have left free their places before the lane is judged.
      for (auto it = api_.begin(); it != api_.end();) {
        if (it->wanted()) {
          ++it;
        } else {
          dropped.push_back(std::move(*it));
          it = api_.erase(it);
        }
      }
      // With 16 entries still waiting after pruning, a capped enqueue is refused, while an
      // admitted one (capped false) is always appended; window entries are never capped.
      accepted = !capped || api_.size() < kMaxWaitingApiGenerations;
      if (accepted) api_.push_back(std::move(entry));
    }
  }
  // Outside the lock: a job completes its waiter.
  for (Entry& entry : dropped) entry.job(false);
  if (accepted) boost::asio::post(worker, [this] { run_next(); });
  return accepted;
}

void GenerationQueue::run_next() {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    std::deque<Entry>& lane = !window_.empty() ? window_ : api_;
    // Entries dropped at an enqueue leave their calls with nothing to do.
    if (lane.empty()) return;
    entry = std::move(lane.front());
    lane.pop_front();
  }
  // A cancelled entry still runs here, as job(false), so that its waiter completes.
  entry.job(entry.wanted());
}

}  // namespace ostrel
