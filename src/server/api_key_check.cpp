/*
 * Decides whether a request must present the API key and sorts its Authorization header into
 * accepted, missing, another scheme or a wrong token. The header is trimmed and its scheme matched
 * without regard to case. Only after that is the token compared with the key through
 * secrets_equal.
 */
#include "server/api_key_check.h"

#include <strings.h>

#include "support/secrets.h"

namespace ostrel {

namespace {

constexpr std::string_view kSpaces = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

}  // namespace

bool needs_api_key(std::string_view method, std::string_view path) {
  if (method == "OPTIONS") return false;
  return !(path == "/" && (method == "GET" || method == "HEAD"));
}

KeyCheck check_api_key(std::optional<std::string_view> authorization, std::string_view key) {
  if (!authorization) return KeyCheck::Missing;
  const std::string_view value = trimmed(*authorization);
  constexpr std::string_view kScheme = "Bearer";
  if (value.size() < kScheme.size() ||
      ::strncasecmp(value.data(), kScheme.data(), kScheme.size()) != 0) {
    // A header that is empty or only white space counts as Missing; any other text, such as "Basic
    // x", counts as NotBearer.
    return value.empty() ? KeyCheck::Missing : KeyCheck::NotBearer;
  }
  const std::string_view rest = value.substr(kScheme.size());
  // "Bearer" must end at white space: "Bearerabc" is no Bearer header.
  if (!rest.empty() && kSpaces.find(rest.front()) == std::string_view::npos) {
    return KeyCheck::NotBearer;
  }
  const std::string_view token = trimmed(rest);
  if (token.empty()) return KeyCheck::Missing;
  return secrets_equal(token, key) ? KeyCheck::Accepted : KeyCheck::WrongKey;
}

}  // namespace ostrel
