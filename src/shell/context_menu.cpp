#include "shell/context_menu.h"

namespace ostrel::shell {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  // Items are removed from the end so that the positions before them stay valid.
  // Separators go as well; Select All gets its own back.
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  const guint kept = webkit_context_menu_get_n_items(menu);
  if (kept > 1) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, kept - 1);
    if (webkit_context_menu_item_get_stock_action(last) == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL) {
      webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(),
                                 static_cast<gint>(kept - 1));
    }
  }
  // TRUE: the event is handled and no menu is shown.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void restrict_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace ostrel::shell
