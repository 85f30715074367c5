// The page's own scheme: "ostrel://localhost/<path>" answered from the
// embedded UI files.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrel::shell {

inline constexpr const char* kAssetScheme = "ostrel";
inline constexpr const char* kStartUri = "ostrel://localhost/";

void register_asset_scheme(WebKitWebContext* context);

}  // namespace ostrel::shell
