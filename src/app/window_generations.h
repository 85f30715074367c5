// The window's generations that are running, by the id the page gave each
// ("generationId"), so that "cancel_generation" can stop one.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/cancel_flag.h"

namespace ostrel {

class WindowGenerations {
 public:
  // Ids cancelled before their generation started, remembered in case it
  // starts yet (the cancel and the start come by different paths).
  static constexpr std::size_t kMaxEarlyCancels = 32;

  // Registers a running generation; the flag is raised by cancel(id).
  std::shared_ptr<CancelFlag> start(const std::string& id);
  void finish(const std::string& id);
  // Raises the flag of `id`. False when no generation of that id runs.
  bool cancel(const std::string& id);

  // The window's generations: one window per process.
  static WindowGenerations& instance();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CancelFlag>, std::less<>> running_;
  std::deque<std::string> early_cancels_;
};

}  // namespace ostrel
