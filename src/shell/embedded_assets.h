// The UI's build output carried inside the executable: one Brotli-compressed
// entry per file, keyed by its absolute path ("/index.html", "/assets/...").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell {

struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* begin;  // compressed bytes
  const unsigned char* end;
  std::size_t size;  // size once decompressed
};

// The table written at build time (see build_tools/embed_assets.cpp).
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string path;  // the entry actually served
  std::string content_type;
  std::string body;
};

// The entry for a request path; a path that is not in the table (a history
// route such as "/logs") is answered with "/index.html". Nullopt only when
// the entry document itself is missing or an entry cannot be decompressed.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// The MIME type for a file name, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace ostrel::shell
