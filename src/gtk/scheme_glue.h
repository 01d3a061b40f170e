// Connects the game scheme handler of the core to WebKitGTK: registers "kavo" on a web context as
// a secure, CORS-enabled scheme and answers each of its requests from GameSchemeHandler::respond.
//
// The response body is streamed to WebKit: a small input stream reads the answered slice of the
// handler's open file in the pieces WebKit asks for, and holds the file open until WebKit has read
// the slice to its end. Nothing maps the whole file, and a file cut short meanwhile fails the body
// with an error. A small body that the handler has already read whole is handed over from memory.
//
// Registered secure so that pages from the game count as a secure context (as https pages do),
// and CORS-enabled so that fetch() and XHR from the page may read game URLs, also with a "Range"
// header. It is not registered "local": that would forbid ordinary pages to link to it and
// changes nothing for the game.
//
// Thread rules: main thread only. WebKit calls the request callback there, the response is handed
// over before the callback returns, and WebKit then reads its body from the main loop.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavo {

class GameSchemeHandler;

// A user style sheet for the web view that makes plain-text documents readable on the shell's
// dark background: WebKit shows a text answer (the scheme's own "Not found", or any text file the
// page navigates to) as one <pre> in black, the default text colour of a light page, which
// vanishes on the navy under-page. The sheet gives exactly that generated <pre> a light colour;
// the answer's bytes stay as they are, and a page's own markup and styles are not touched.
const char* plainTextStyleSheet();

// Registers `scheme` on `context`, answered by `handler`, which is kept alive with the context.
// A scheme can be registered once per context; a second call for the same scheme is ignored by
// WebKit with a warning.
void registerGameScheme(WebKitWebContext* context, const std::string& scheme,
                        std::shared_ptr<const GameSchemeHandler> handler);

}  // namespace kavo
