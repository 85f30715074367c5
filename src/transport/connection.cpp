/*
 * Keeps each open connection's executor and shutdown callback by id, under one mutex. shutdown_all
 * takes them all out once and posts every callback to its own executor. An add after that posts
 * its callback at once instead of storing it.
 */
#include "transport/connection.h"

#include <boost/asio/post.hpp>
#include <vector>

namespace ostrel {

ConnectionTracker::Id ConnectionTracker::add(boost::asio::any_io_executor executor,
                                             std::function<void()> on_shutdown) {
  std::unique_lock lock(mutex_);
  const Id id = ++next_id_;
  if (shutting_down_.load()) {
    lock.unlock();
    boost::asio::post(executor, std::move(on_shutdown));
    return id;
  }
  entries_.emplace(id, Entry{std::move(executor), std::move(on_shutdown)});
  return id;
}

void ConnectionTracker::remove(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void ConnectionTracker::shutdown_all() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // The flag is tested and set under the same mutex as add's test, so no entry can be stored
    // after the entries are taken.
    if (shutting_down_.exchange(true)) return;
    for (auto& [id, entry] : entries_) entries.push_back(std::move(entry));
    entries_.clear();
  }
  for (auto& entry : entries) boost::asio::post(entry.executor, std::move(entry.on_shutdown));
}

}  // namespace ostrel
