/*
 * Decides whether a Host authority names this machine. It accepts IPv4 literals, bracketed IPv6
 * literals, localhost names, the machine's host name in full, short and .local forms, and extra
 * names passed in. The constructor builds the name list once, in lower case without a trailing
 * dot. allows normalises the host it parses the same way before comparing.
 */
#include "server/allowed_hosts.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace ostrel {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string without_final_dot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool is_port(std::string_view text) {
  // Accepts one to five ASCII digits.
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_ip_literal(const std::string& text, int family) {
  unsigned char address[16];
  return ::inet_pton(family, text.c_str(), address) == 1;
}

}  // namespace

AllowedHosts::AllowedHosts(std::vector<std::string> added) {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if it is cut short.
  char machine[256] = {};
  if (::gethostname(machine, sizeof machine - 1) == 0 && machine[0] != '\0') {
    const std::string name = without_final_dot(lower(machine));
    names_.push_back(name);
    // Its short form and the link-local (mDNS) name that other machines on
    // the network use for it.
    const std::string label = name.substr(0, name.find('.'));
    // "box.lan" adds "box" and "box.local"; a host name without dots repeats itself, which only
    // duplicates a list entry.
    names_.push_back(label);
    names_.push_back(label + ".local");
  }
  for (const std::string& name : added) {
    // Empty names are skipped so that an empty host can never match.
    if (!name.empty()) names_.push_back(without_final_dot(lower(name)));
  }
}

bool AllowedHosts::allows(std::string_view authority) const {
  std::string_view host = authority;
  // In the bracketed form only an optional ":port" may follow "]", and the inside must parse as an
  // IPv6 address. Any such address is allowed.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return is_ip_literal(std::string(host.substr(1, close - 1)), AF_INET6);
  }
  // The last colon is taken as the start of a port, which must be digits; "host:abc" is refused
  // outright.
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  const std::string name = without_final_dot(lower(host));
  if (name.empty()) return false;
  // Any dotted IPv4 address passes, as do localhost and its subdomains. Other names must equal a
  // list entry exactly.
  if (is_ip_literal(name, AF_INET)) return true;
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace ostrel
