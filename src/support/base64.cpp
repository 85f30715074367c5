#include "support/base64.h"

#include <openssl/evp.h>

namespace ostrel {

std::string base64_encode(std::string_view data) {
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  // EVP_EncodeBlock writes a terminating NUL after the text; the string's own
  // terminator has room for it.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace ostrel
