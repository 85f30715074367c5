/*
 * Creates files with a random ".tmp" name inside a directory, never reusing an existing name, and
 * ties the open descriptor and the name to a TempFile that closes and deletes both when it is
 * destroyed or replaced by a move. is_temp_file_name recognises the same shape: the prefix and six
 * letters or digits.
 */
#include "support/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <random>
#include <utility>

#include "support/system_error.h"

namespace ostrel {

namespace {

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  // OpenSSL's generator is tried first; when it fails, std::random_device fills the six bytes
  // instead.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return suffix;
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".tmp";
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (const char c : name.substr(kPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir) {
  int error = EEXIST;
  // Only a name collision (EEXIST) leads to another try, up to 64 of them; any other error ends
  // the loop and becomes the returned text.
  for (int attempt = 0; attempt < 64 && error == EEXIST; ++attempt) {
    auto path = dir / (".tmp" + random_suffix());
    // O_EXCL makes open fail rather than reuse an existing file; only the owner may read and write
    // it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    error = errno;
  }
  return fail(os_error_text(error));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status TempFile::close() {
  if (fd_ < 0) return {};
  // fd_ is -1 before close runs, so after a failed close a second call returns success and the
  // destructor does not close again.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace ostrel
