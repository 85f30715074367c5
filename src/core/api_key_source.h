// The API key that requests must present, as it stands now. The window and
// ostrel-server may share one data directory: a key generated, rotated or
// cleared in the window must count in the server from its next request. The
// store file is therefore checked with one stat(2) per request and read again
// only when it changed.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"

namespace ostrel {

// The pinned key when there is one (AppStateManager::pin_api_key); otherwise
// the store's key, re-read when the file's identity or change time moved. A
// missing file means no key; a file that cannot be read or parsed keeps the
// key read last, so a damaged store never opens the API.
std::optional<std::string> current_api_key(const App& app);

}  // namespace ostrel
