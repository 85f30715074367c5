#include "transport/http_message.h"

namespace ostrel {

void HttpResponse::set_body(std::string_view text) {
  held_body = SharedBytes::copy_of(text);
  shared_body = {};
}

std::string_view target_path(std::string_view target) {
  // An absolute-form target ("http://host/path") names the path after its authority.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

}  // namespace ostrel
