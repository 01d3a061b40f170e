// Connects the game scheme handler of the core to WebKitGTK: registers "kavo" on a web context as
// a secure, CORS-enabled scheme and answers each of its requests from GameSchemeHandler::respond.
//
// The response body is handed to WebKit without a copy: it is a slice of the handler's read-only
// map of the file, wrapped in a GBytes whose release drops the glue's reference to that map. The
// map therefore lives exactly as long as WebKit still reads the body, however long that is.
//
// Registered secure so that pages from the game count as a secure context (as https pages do),
// and CORS-enabled so that fetch() and XHR from the page may read game URLs, also with a "Range"
// header. It is not registered "local": that would forbid ordinary pages to link to it and
// changes nothing for the game.
//
// Thread rules: main thread only. WebKit calls the request callback there and the answer is
// complete before the callback returns.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavo {

class GameSchemeHandler;

// Registers `scheme` on `context`, answered by `handler`, which is kept alive with the context.
// A scheme can be registered once per context; a second call for the same scheme is ignored by
// WebKit with a warning.
void registerGameScheme(WebKitWebContext* context, const std::string& scheme,
                        std::shared_ptr<const GameSchemeHandler> handler);

}  // namespace kavo
