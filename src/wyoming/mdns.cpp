/*
 * Publishes the service over mDNS through the Avahi client library. announce_over_mdns builds an
 * AvahiAnnouncement and starts it: it creates a threaded poll, connects a client while holding the
 * poll lock, and starts the poll thread. From then on, Avahi's callbacks on that thread publish
 * the service while the client runs and rename it on a name collision. Destroying the announcement
 * stops the poll, then frees the client and the poll.
 */
#include "wyoming/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace ostrel::wyoming {

namespace {

// Runs Avahi's callbacks on its own thread; every touch of the client from
// another thread holds the poll's lock.
class AvahiAnnouncement final : public MdnsAnnouncement {
 public:
  AvahiAnnouncement(std::string name, std::uint16_t port) : name_(std::move(name)), port_(port) {}

  ~AvahiAnnouncement() override {
    // The poll thread is stopped first, so no callback runs while the client is being freed.
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the group too
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  Status start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return fail("Avahi: out of memory");
    int error = 0;
    // The lock is held across avahi_client_new so its callback runs under the same lock that
    // guards later touches from this thread.
    avahi_threaded_poll_lock(poll_);
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiAnnouncement::on_client, this, &error);
    if (client_ == nullptr) {
      avahi_threaded_poll_unlock(poll_);
      // poll_ stays set here and is freed by the destructor when the caller drops the
      // announcement.
      return fail(std::string("Avahi: ") + avahi_strerror(error));
    }
    // The callback ran inside avahi_client_new when the daemon is up.
    avahi_threaded_poll_unlock(poll_);
    if (avahi_threaded_poll_start(poll_) < 0) return fail("Avahi: could not start its thread");
    return {};
  }

 private:
  static void on_client(AvahiClient* client, AvahiClientState state, void* self) {
    auto* announcement = static_cast<AvahiAnnouncement*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING) announcement->publish(client);
    // On a host name collision or re-registration, the published entries are reset; publish adds
    // them again when the client is back to running.
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      if (announcement->group_ != nullptr) avahi_entry_group_reset(announcement->group_);
    }
  }

  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* announcement = static_cast<AvahiAnnouncement*>(self);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Avahi supplies the alternative name as allocated memory, so it is copied into name_, where a
    // later republish finds it, and then freed.
    char* other = avahi_alternative_service_name(announcement->name_.c_str());
    announcement->name_ = other;
    avahi_free(other);
    avahi_entry_group_reset(group);
    announcement->publish(avahi_entry_group_get_client(group));
  }

  void publish(AvahiClient* client) {
    if (group_ == nullptr)
      group_ = avahi_entry_group_new(client, &AvahiAnnouncement::on_group, this);
    // A group that already holds the service is left alone, so repeated running callbacks publish
    // it only once.
    if (group_ == nullptr || !avahi_entry_group_is_empty(group_)) return;
    // AVAHI_PROTO_INET restricts the record to IPv4, on every interface.
    if (avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                      AvahiPublishFlags(0), name_.c_str(), kServiceType, nullptr,
                                      nullptr, port_, nullptr) == 0) {
      avahi_entry_group_commit(group_);
    }
  }

  std::string name_;
  std::uint16_t port_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<MdnsAnnouncement>> announce_over_mdns(const std::string& name,
                                                             std::uint16_t port) {
  auto announcement = std::make_unique<AvahiAnnouncement>(name, port);
  // A failed start drops the announcement, whose destructor releases whatever Avahi objects were
  // already made.
  if (auto started = announcement->start(); !started) return fail(started.error());
  return std::unique_ptr<MdnsAnnouncement>(std::move(announcement));
}

}  // namespace ostrel::wyoming
