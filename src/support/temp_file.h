// Uniquely named temporary files: "<dir>/.tmp" followed by six random letters
// or digits, created exclusively and removed when the owner goes away.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace ostrel {

// Whether `name` has the form create_in gives its files.
bool is_temp_file_name(std::string_view name);

class TempFile {
 public:
  // The error is the system's text of the failed creation.
  static Result<TempFile> create_in(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes and removes the file

  const std::filesystem::path& path() const { return path_; }
  // Open for writing; -1 after close().
  int fd() const { return fd_; }
  // Closes the descriptor; the error is the system's text.
  Status close();

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace ostrel
