#include "gtk/scheme_glue.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "content/game_scheme_handler.h"
#include "gtk/file_slice_stream.h"
#include "gtk/glib_main_loop.h"
#include "gtk/gobject_ptr.h"
#include "gtk/shared_memory.h"

namespace kavo {

namespace {

using HandlerRef = std::shared_ptr<const GameSchemeHandler>;

void releaseHandler(gpointer data) noexcept { delete static_cast<HandlerRef*>(data); }

void deleteString(gpointer data) noexcept { delete static_cast<std::string*>(data); }

// The most one read of a streamed body gives WebKit, or 0 for as much as it asks (8 KiB).
//
// WebKitGTK reads a custom-scheme body in 8 KiB pieces and sends each to the web process as one
// message; on Linux a message larger than 4096 bytes does not go through the socket but through
// a shared-memory file made for it alone (memfd_create, ftruncate, mmap and munmap in the shell's
// process, mmap and munmap in the web process), which for a large file costs several times the
// copying. A piece of 4,016 bytes keeps the message, headers included, within the socket's limit.
// How many header bytes a message carries is WebKit's own business and may grow in a later
// version, which would send every smaller piece out of line and make loads slower than with 8 KiB
// ones; so the bound is kept only for the versions it was measured on (2.50), where
// tests/e2e/bench_shell.py --only memfd counts the shared-memory files made during a load and
// fails when they come back.
//
// Only bodies of at most kBoundedBodyLimit bytes are bounded. WebKit's cost per piece grows with
// the pieces of the same body already received (the web process copies the body's list of
// pieces, an entry and two atomic reference-count changes each, at every new piece: over half of
// its processor time for a 100 MiB body), so that a body's time grows with the square of its
// pieces; twice the pieces cost a large body more than the shared-memory files save. On WebKitGTK
// 2.50 (Release build, one body at a time) bounded pieces took 0.55 times the time for 1 MiB and
// 4 MiB bodies, the same time at 10 MiB (also 4 at a time, with about 30 % less processor time),
// and 1.2, 1.5 and 3 times the time at 16, 20 and 100 MiB.
constexpr int64_t kBoundedBodyLimit = 8 * 1024 * 1024;

size_t schemeReadLimit() {
  static const size_t limit = [] {
    size_t bound = 0;
    if (webkit_get_major_version() == 2 && webkit_get_minor_version() == 50) bound = 4016;
#if KAVO_TEST_HOOKS
    // Test hook: another bound (0: none), to measure against.
    if (const char* text = g_getenv("KAVO_TEST_SCHEME_READ_LIMIT")) {
      bound = static_cast<size_t>(g_ascii_strtoull(text, nullptr, 10));
    }
#endif
    return bound;
  }();
  return limit;
}

// The body as a stream: the slice of the open file, read as WebKit asks for it; a small body the
// handler has read whole, whose bytes the stream takes over; or the core's static "Not found"
// text, which lives for the process and so needs no copy.
GObjectPtr<GInputStream> bodyStream(SchemeResponse& response) {
  if (response.file) {
    return GObjectPtr<GInputStream>::adopt(
        newFileSliceStream(response.file, response.offset, response.length,
                           response.length <= kBoundedBodyLimit ? schemeReadLimit() : 0));
  }
  if (const size_t limit = schemeReadLimit(); limit != 0 && response.heldBody.size() > limit) {
    // Held bodies larger than one bounded piece go in bounded pieces as well.
    return GObjectPtr<GInputStream>::adopt(newHeldBodyStream(std::move(response.heldBody), limit));
  }
  if (!response.heldBody.empty()) {
    auto* held = new std::string(std::move(response.heldBody));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), deleteString, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return GObjectPtr<GInputStream>::adopt(stream);
  }
  return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      response.staticBody.data(), static_cast<gssize>(response.staticBody.size()), nullptr));
}

void finishWithBadUrl(WebKitURISchemeRequest* request) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad URL"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer(WebKitURISchemeRequest* request, const GameSchemeHandler& handler) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
  const char* range =
      requestHeaders != nullptr ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;

  std::optional<SchemeResponse> response = handler.respond(uri, range);
  if (!response) {
    finishWithBadUrl(request);
    return;
  }

  GObjectPtr<GInputStream> stream = bodyStream(*response);
  GObjectPtr<WebKitURISchemeResponse> reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->length)));

  const auto status = static_cast<guint>(response->status);
  webkit_uri_scheme_response_set_status(reply.get(), status, soup_status_get_phrase(status));
  // The headers go to the page exactly as the core wrote them; WebKit takes the content type
  // from its own setter, so that one is given twice.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    }
  }
  if (sharedMemoryBuilt()) {
    // Cross-origin isolation, for engines that grant shared memory on these headers alone.
    soup_message_headers_append(headers, "Cross-Origin-Opener-Policy", "same-origin");
    soup_message_headers_append(headers, "Cross-Origin-Embedder-Policy", "require-corp");
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const HandlerRef& handler = *static_cast<HandlerRef*>(data);
  bool answered = false;
  callGuarded("game scheme request", [&] {
    answer(request, *handler);
    answered = true;
  });
  // A request WebKit never hears back about would stall the page's load forever.
  if (!answered) finishWithBadUrl(request);
}

}  // namespace

const char* plainTextStyleSheet() {
  // WebKit's text document: one <pre> with this inline style alone in the body.
  return "body > pre[style=\"word-wrap: break-word; white-space: pre-wrap;\"]:only-child "
         "{ color: #E8EAF2; }";
}

void registerGameScheme(WebKitWebContext* context, const std::string& scheme,
                        std::shared_ptr<const GameSchemeHandler> handler) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest,
                                         new HandlerRef(std::move(handler)), releaseHandler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kavo
