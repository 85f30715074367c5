// The web view's right-click menu: a desktop window has no Back, Forward or
// Reload, so only the clipboard and selection items of a text field (or of
// selected content) are left, and no menu at all where none remains.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrel::shell {

void restrict_context_menu(WebKitWebView* view);

}  // namespace ostrel::shell
