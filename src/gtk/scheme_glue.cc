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

// The body as a stream: the slice of the open file, read as WebKit asks for it; a small body the
// handler has read whole, whose bytes the stream takes over; or the core's static "Not found"
// text, which lives for the process and so needs no copy.
GObjectPtr<GInputStream> bodyStream(SchemeResponse& response) {
  if (response.file) {
    return GObjectPtr<GInputStream>::adopt(
        newFileSliceStream(response.file, response.offset, response.length));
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
