// Which host names the server answers to. A web page can make its own name
// point at this machine (DNS rebinding) and then talk to the server as its
// own origin, which CORS does not stop; such requests still carry the page's
// name in Host (:authority in HTTP/2). Only names that mean this machine are
// served: IP literals, "localhost" and names under it, the machine's own host
// name (also with ".local"), and names the user lists under "allowed_hosts"
// in settings.json.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AllowedHosts {
 public:
  // `added`: the user's own names (case does not matter).
  explicit AllowedHosts(std::vector<std::string> added = {});

  // `authority` is a Host value: a name or IP literal with an optional port.
  // An empty one is never allowed.
  bool allows(std::string_view authority) const;

 private:
  std::vector<std::string> names_;  // lower case, without a final dot
};

}  // namespace ostrel
