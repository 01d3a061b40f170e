// The shell's side of KavoNative.readFile(path): the page's web process asks its view for a game
// file (a user message, see gtk/webext/file_read_protocol.h); the shell resolves the path with the
// scheme's own GameFileFinder (the same refusals: nothing outside the game folder, the same
// missing files), opens the file read-only and hands its descriptor back in the reply. The web
// process reads the bytes itself, straight into the page's memory, so nothing of the file crosses
// WebKit's messages, and the sandboxed process opens nothing: it only reads what it is given.
//
// Asks from a view that does not show a game page are refused as outside the game folder.
//
// Thread rules: main thread only; WebKit delivers the messages there and the answer is sent
// before the handler returns.
#pragma once

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace kavo {

class GameFileFinder;

// Answers the readFile asks of `view`'s pages from `finder`, for as long as the view lives.
void serveGameFileReads(WebKitWebView* view, std::shared_ptr<const GameFileFinder> finder);

}  // namespace kavo
