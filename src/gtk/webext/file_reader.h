// The web process side of KavoNative.readFile (gtk/game_file_reads.h, gtk/file_read.js).
#pragma once

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace kavo::webext {

// Offers the page function to the main frame of every game page ("kavo://game/...") that
// `extension`'s process loads.
void installFileReads(WebKitWebExtension* extension);

}  // namespace kavo::webext
