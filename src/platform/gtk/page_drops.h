// Drops onto a window's web view.
//
// WebKitGTK gives a page no File objects for files dragged from another program (only an empty
// text/uri-list), so a page that takes drops never sees the file. For such a window the desktop
// layer receives every drop that comes from another program itself, reads it by the page's rules
// (lib/dropped_text.h: the first accepted file, else the plain text) and hands the outcome to the
// page; the web view never sees the drop, so it cannot navigate to what was dropped. Such a drag is
// accepted by the desktop layer itself, whether the page is still loading or busy. Drags that start
// inside the window's own page stay with the web view.
//
// Main thread only.
#pragma once

#include <functional>

#include "lib/json.h"

typedef struct _WebKitWebView WebKitWebView;

namespace brivel {

// `deliver` receives the outcome, the payload of the page's `dropped-text` event:
// {"kind": "text", "text", "label", "drop"} or {"kind": "unreadable", "label", "drop"} for a file that
// could not be read. It runs on the main thread, never after the view is destroyed. A file is read
// off the main thread, so outcomes come when they are ready, not always in the order of the drops:
// "drop" numbers the drops from 1 in the order they were made, for the page to keep that order.
void take_drops_for_page(WebKitWebView* view, std::function<void(const Json& outcome)> deliver);

// A window that handles file drops itself and has no use for them: nothing dropped reaches its page.
void refuse_drops(WebKitWebView* view);

}  // namespace brivel
