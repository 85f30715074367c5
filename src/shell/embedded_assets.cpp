/*
 * Looks up UI files embedded in the executable by path, Brotli-decompresses them and picks a
 * content type from the extension; serve_asset ties these together for the asset scheme.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ostrel::shell {

namespace {

const EmbeddedAsset* find_asset(std::string_view path) {
  // A linear scan with an exact, case-sensitive path match.
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer is sized to the recorded uncompressed size; decoding must fill it exactly, so a
  // size mismatch or corrupt data gives nullopt.
  std::string out(asset.size, '\0');
  size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(static_cast<size_t>(asset.end - asset.begin), asset.begin, &size,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".wav", "audio/wav"},
  }};
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // The dot must come after the last slash: "/v1.2/readme" has no extension and falls to
  // octet-stream, while "/App.JS" lowercases to ".js".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
      if (suffix == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  std::string path(request_path.empty() ? "/" : request_path);
  // A path without a leading slash gets one, so "app.js" and "/app.js" find the same asset.
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(path);
  // Unknown paths are served index.html; the type follows the asset actually served, so
  // "/settings" comes back as text/html.
  if (!asset) asset = find_asset("/index.html");
  if (!asset) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  return ServedAsset{std::string(asset->path), content_type_for(asset->path), std::move(*body)};
}

}  // namespace ostrel::shell
