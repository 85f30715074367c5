#include "transport/connection_slots.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace ostrel {

namespace {

// Descriptors left to everything but connections: the stores, the log, the
// library, generations, the interpreter and the runtime's own.
constexpr std::size_t kReservedDescriptors = 128;
// Newcomers admitted while the connections asked to make room still close.
constexpr std::size_t kClosingAllowance = 16;
// Connections being answered 503 at once.
constexpr std::size_t kRefusalAllowance = 16;
constexpr std::size_t kMaxConnections = 512;

}  // namespace

struct ConnectionSlot::State {
  std::shared_ptr<ConnectionSlots> owner;
  boost::asio::any_io_executor executor;
  std::function<void()> close_request;
  bool refusal = false;
  bool asked_to_close = false;
  bool idle = false;
  std::list<ConnectionSlot::State*>::iterator idle_at;
};

ConnectionSlot::~ConnectionSlot() {
  if (state_) state_->owner->release(*state_);
}

void ConnectionSlot::mark_idle(bool idle) { state_->owner->mark_idle(*state_, idle); }

std::size_t ConnectionSlots::capacity_for(std::size_t descriptor_limit) {
  const std::size_t overhead = kReservedDescriptors + kClosingAllowance + kRefusalAllowance;
  if (descriptor_limit <= overhead + 1) return 1;
  return std::min(kMaxConnections, descriptor_limit - overhead);
}

bool ConnectionSlots::has_room() const {
  std::lock_guard lock(mutex_);
  return serving_ < capacity_ + closing_ || (!idle_.empty() && closing_ < kClosingAllowance) ||
         refusing_ < kRefusalAllowance;
}

ConnectionSlots::Admission ConnectionSlots::admit(boost::asio::any_io_executor executor,
                                                  std::function<void()> close_request) {
  auto state = std::make_shared<ConnectionSlot::State>();
  state->owner = shared_from_this();
  state->executor = std::move(executor);
  state->close_request = std::move(close_request);

  std::unique_lock lock(mutex_);
  if (serving_ < capacity_ + closing_) {
    // Room, or room that the connections already asked to close will make.
    ++serving_;
  } else if (!idle_.empty() && closing_ < kClosingAllowance) {
    ConnectionSlot::State* oldest = idle_.front();
    idle_.pop_front();
    oldest->idle = false;
    oldest->asked_to_close = true;
    ++closing_;
    ++serving_;
    boost::asio::post(oldest->executor, oldest->close_request);
  } else {
    // Past the refusals' share only when has_room() was not asked first; a
    // refusal more is better than a connection closed without an answer.
    ++refusing_;
    state->refusal = true;
    lock.unlock();
    return {Verdict::Refuse, std::unique_ptr<ConnectionSlot>(new ConnectionSlot(std::move(state)))};
  }
  lock.unlock();
  return {Verdict::Serve, std::unique_ptr<ConnectionSlot>(new ConnectionSlot(std::move(state)))};
}

void ConnectionSlots::release(ConnectionSlot::State& slot) {
  std::lock_guard lock(mutex_);
  if (slot.refusal) {
    --refusing_;
    return;
  }
  if (slot.idle) idle_.erase(slot.idle_at);
  if (slot.asked_to_close) --closing_;
  --serving_;
}

void ConnectionSlots::mark_idle(ConnectionSlot::State& slot, bool idle) {
  std::lock_guard lock(mutex_);
  // One asked to close is on its way out; a refusal never serves.
  if (slot.refusal || slot.asked_to_close || slot.idle == idle) return;
  slot.idle = idle;
  if (idle) {
    slot.idle_at = idle_.insert(idle_.end(), &slot);
  } else {
    idle_.erase(slot.idle_at);
  }
}

}  // namespace ostrel
