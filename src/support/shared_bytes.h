// An immutable run of bytes that can be handed on without copying: the
// holders share one owner, which lets the bytes go when the last one does.
// Audio made by the speech module stays in its Python object this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

class SharedBytes {
 public:
  SharedBytes() = default;
  // `bytes` must stay valid and unchanged for as long as `owner` lives.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  static SharedBytes copy_of(std::string_view text) {
    auto owned = std::make_shared<const std::string>(text);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(owned->data()),
                                              owned->size());
    return SharedBytes(std::move(owned), bytes);
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace ostrel
