// The service's announcement over mDNS as "_wyoming._tcp" through the Avahi
// daemon, so Home Assistant on the same network discovers it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/result.h"

namespace ostrel::wyoming {

inline constexpr const char* kServiceType = "_wyoming._tcp";

class MdnsAnnouncement {
 public:
  virtual ~MdnsAnnouncement() = default;  // withdraws the announcement
};

// Announces `name` at `port` on every interface. Fails at once when no Avahi
// daemon answers (the error says why); a name taken on the network is
// replaced by Avahi's alternative ("name #2").
Result<std::unique_ptr<MdnsAnnouncement>> announce_over_mdns(const std::string& name,
                                                             std::uint16_t port);

}  // namespace ostrel::wyoming
