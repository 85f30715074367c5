/*
 * Keeps one cancel flag per running generation id under a single mutex; a cancel for an id not yet
 * started is queued and applied when start() sees that id.
 */
#include "app/window_generations.h"

#include <algorithm>

namespace ostrel {

std::shared_ptr<CancelFlag> WindowGenerations::start(const std::string& id) {
  auto flag = std::make_shared<CancelFlag>();
  std::lock_guard lock(mutex_);
  if (auto early = std::find(early_cancels_.begin(), early_cancels_.end(), id);
      early != early_cancels_.end()) {
    early_cancels_.erase(early);
    flag->cancel();
  }
  // Replaces any flag already stored for this id.
  running_[id] = flag;
  return flag;
}

void WindowGenerations::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

bool WindowGenerations::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto found = running_.find(id); found != running_.end()) {
    found->second->cancel();
    return true;
  }
  // Bounded: past 32 queued ids the oldest is forgotten, so its generation would start
  // uncancelled.
  if (early_cancels_.size() == kMaxEarlyCancels) early_cancels_.pop_front();
  early_cancels_.push_back(id);
  return false;
}

WindowGenerations& WindowGenerations::instance() {
  static WindowGenerations generations;
  return generations;
}

}  // namespace ostrel
