/*
 * Produces random tokens as unpadded base64url text, and compares a presented secret with a stored
 * one by their SHA-256 digests.
 */
#include "support/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace ostrel {

namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest_of(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

Result<std::string> random_base64url(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return fail("the random number generator failed");
  }
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating NUL: 16
  // bytes need 4*6+1 = 25.
  std::string text(4 * ((bytes + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), raw.data(),
                                     static_cast<int>(raw.size()));
  // The raw random bytes are wiped once encoded.
  OPENSSL_cleanse(raw.data(), raw.size());
  text.resize(static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

bool secrets_equal(std::string_view presented, std::string_view secret) {
  // Hashing first gives both sides the same length, so CRYPTO_memcmp always compares 32 bytes
  // whatever the lengths of the two strings.
  const auto a = digest_of(presented);
  const auto b = digest_of(secret);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostrel
