// The server's cap on open connections. Every connection takes a descriptor,
// and so do settings saves, the library and the event log: connections get
// at most a share of the process's descriptors that leaves the rest in
// reserve. Past the cap, the connection that has waited longest for a request
// is asked to close for the newcomer; when every connection is busy with a
// request, the newcomer is refused with 503; when even the refusals are at
// their share, newcomers wait to be accepted.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace ostrel {

class ConnectionSlots;

// One admitted connection's place; destroying it frees the place.
class ConnectionSlot {
 public:
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Idle: waiting for a request, so it may be asked to close. Called on the
  // connection's own executor.
  void mark_idle(bool idle);

 private:
  friend class ConnectionSlots;
  struct State;
  explicit ConnectionSlot(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // At most 512, and what the descriptor limit allows besides the reserve.
  static std::size_t capacity_for(std::size_t descriptor_limit);

  explicit ConnectionSlots(std::size_t capacity) : capacity_(capacity) {}

  enum class Verdict {
    Serve,   // a place is given
    Refuse,  // answer 503 and close; the place covers only that
  };
  struct Admission {
    Verdict verdict;
    std::unique_ptr<ConnectionSlot> slot;
  };

  // Whether a newcomer would be served or refused now. When not, even
  // refusals are past their share of descriptors: the acceptor waits and
  // newcomers wait in the listen backlog, so that no connection whose client
  // may have sent its request is closed without an answer.
  bool has_room() const;
  // For a newly accepted connection, after has_room() said yes (only
  // releases can happen in between). `close_request` runs on `executor` when
  // the connection is asked to make room; it should close the connection
  // once it is idle (at once when it is idle now).
  Admission admit(boost::asio::any_io_executor executor, std::function<void()> close_request);

  std::size_t capacity() const { return capacity_; }

 private:
  friend class ConnectionSlot;
  void release(ConnectionSlot::State& slot);
  void mark_idle(ConnectionSlot::State& slot, bool idle);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t serving_ = 0;                 // admitted to be served, including those asked to close
  std::size_t closing_ = 0;                 // asked to close and not gone yet
  std::size_t refusing_ = 0;                // being answered 503
  std::list<ConnectionSlot::State*> idle_;  // oldest first
};

}  // namespace ostrel
