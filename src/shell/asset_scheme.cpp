/*
 * Answers requests on the ostrel scheme from the embedded UI files, and marks the scheme secure
 * and CORS-enabled in the web context.
 */
#include "shell/asset_scheme.h"

#include "shell/embedded_assets.h"
#include "shell/scheme_response.h"

namespace ostrel::shell {

namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  // The path arrives without the query string and still percent-encoded.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // A missing path or a failed decoding falls back to "/", which serve_asset maps to index.html.
  char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
  const std::string path = decoded ? decoded : "/";
  g_free(decoded);
  auto asset = serve_asset(path);
  if (!asset) {
    // Reached only when index.html itself cannot be found or decompressed, since serve_asset falls
    // back to it for unknown paths.
    finish_request(request, 500, "text/plain", std::string("The embedded UI is unavailable"));
    return;
  }
  finish_request(request, 200, asset->content_type, std::move(asset->body));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace ostrel::shell
