// The store relay: the narrow path from the game's page to the maker's store server. The page may
// ask for a price ("GET /price?item=..."), claim a grant ("GET /grant?token=...") or start a
// checkout ("POST /checkout" with a JSON body), and nothing else; request() is the filter that
// turns such an ask into an HTTPS request to the store host or refuses it, and perform() sends it
// and hands back the status and the reply text. The relay judges nothing about purchases: it
// filters, forwards and returns. request() is pure and usable from any thread; perform() runs on
// the main thread and answers there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http_client.h"
#include "desktop/main_loop.h"

namespace kavo::StoreRelay {

// The store server's host name, a setting of the build.
std::string storeHost();

// The request for `method` and `path` (query included), or nothing when the relay refuses it.
// Accepted are, after upper-casing the method, GET of a path starting "/price?item=" or
// "/grant?token=", and POST of exactly "/checkout" with a body of at most 4096 bytes of UTF-8
// (empty allowed). The path must also be at most 200 characters long, counted as the reader sees
// them, and hold none of "..", "#", "@", a control character or a blank; the URL is "https://" +
// storeHost() + path, exactly, with nothing encoded or added. The request carries "User-Agent"
// "KavoDash/" + version + " (Mac)" and "Accept" "application/json"; a POST also carries the body
// and "Content-Type" "application/json"; a GET never has a body, whatever was given. The request
// goes to the store's service with an idle time-out of 15 seconds (connecting, the handshake, any
// single wait for the server) and a whole time-out of 20 seconds, never from a local cache, its
// reply kept in memory up to kReplyBodyLimit bytes.
std::optional<HttpRequest> request(std::string_view method, std::string_view path,
                                   std::optional<std::string_view> body, std::string_view version);

// How many bytes of a reply body are kept; the rest is dropped before decoding.
constexpr size_t kReplyBodyLimit = 16384;
// A store request's longest single wait, and how long it may take in all.
constexpr std::chrono::seconds kIdleTimeout{15};
constexpr std::chrono::seconds kWholeTimeout{20};

// Sends `request` and calls `done` exactly once, later, on the main loop, never inside this call:
// with the HTTP status (0 when no response arrived) and the reply body's first kReplyBodyLimit
// bytes as text, or empty text when there was no body or those bytes are not valid UTF-8 (which
// includes a cut in the middle of a character). A refused request (nothing) is answered with 0
// and empty text on a later turn of `loop`.
void perform(HttpClient& client, MainLoop& loop, std::optional<HttpRequest> request,
             std::function<void(int status, std::string text)> done);

}  // namespace kavo::StoreRelay
