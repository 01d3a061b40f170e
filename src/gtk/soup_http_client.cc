#include "gtk/soup_http_client.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk/glib_main_loop.h"
#include "gtk/gobject_ptr.h"
#include "util/log.h"

namespace kavo {
namespace {

// libsoup opens at most two connections to one host by default, so two slow store requests would
// hold back every other one behind them. Six is what browsers allow over HTTP/1.1.
constexpr int kConnectionsPerHost = 6;

// How much one read asks for; a read returns whatever has arrived, up to this.
constexpr gsize kReadChunk = 16 * 1024;

// One request from send() to its answer. It owns itself while it runs: the pending libsoup
// operation holds the pointer, and finish() deletes it. Exactly one asynchronous operation (the
// send, or one read of the body) is pending at any time until then, so cancelling always reaches
// the request wherever it is.
struct Transfer {
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> body;
  guint deadline = 0;  // the whole-transfer time-out's source, 0 once it fired or was removed
  size_t limit = 0;
  HttpResult result;
  std::function<void(HttpResult)> done;
};

void bodyClosed(GObject* source, GAsyncResult* result, gpointer) noexcept {
  g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
  g_object_unref(source);
}

// Ends the request: stops the time-out, lets go of the connection and answers. A body that was
// not read to its end is cancelled first, so that closing it drops the connection at once instead
// of reading (and waiting for) the rest of the reply.
void finish(Transfer* t, bool bodyAtEnd) noexcept {
  if (t->deadline != 0) g_source_remove(std::exchange(t->deadline, 0));
  if (t->body) {
    if (!bodyAtEnd) g_cancellable_cancel(t->cancellable.get());
    GInputStream* stream = t->body.release();  // bodyClosed() drops this reference
    g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, t->cancellable.get(), bodyClosed,
                               nullptr);
  }
  std::function<void(HttpResult)> done = std::move(t->done);
  HttpResult result = std::move(t->result);
  delete t;
  callGuarded("http completion", [&] { done(std::move(result)); });
}

gboolean transferTimedOut(gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  t->deadline = 0;
  // The pending send or read fails with G_IO_ERROR_CANCELLED and finishes the request.
  g_cancellable_cancel(t->cancellable.get());
  return G_SOURCE_REMOVE;
}

void readNext(Transfer* t) noexcept;

void bodyRead(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, error.out()));
  if (!bytes) {
    // A read error or the time-out: the status stays, with the bytes that did arrive.
    finish(t, false);
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size == 0) {
    finish(t, true);
    return;
  }
  try {
    t->result.body->append(chunk, size);
  } catch (...) {
    finish(t, false);
    return;
  }
  readNext(t);
}

void readNext(Transfer* t) noexcept {
  const size_t have = t->result.body->size();
  if (have >= t->limit) {
    finish(t, false);
    return;
  }
  const gsize want = std::min<gsize>(kReadChunk, t->limit - have);
  g_input_stream_read_bytes_async(t->body.get(), want, G_PRIORITY_DEFAULT, t->cancellable.get(),
                                  bodyRead, t);
}

void sent(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  auto stream = GObjectPtr<GInputStream>::adopt(
      soup_session_send_finish(SOUP_SESSION(source), res, error.out()));
  if (!stream) {
    // No response: a refused connection, a TLS failure, a time-out. The error itself tells the
    // caller nothing it could act on; status 0 is the whole answer.
    finish(t, false);
    return;
  }
  t->result.status = static_cast<int>(soup_message_get_status(t->message.get()));
  t->result.body.emplace();  // the response arrived, so there is a body, if only an empty one
  t->body = std::move(stream);
  readNext(t);
}

gboolean answerUnsent(gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  finish(t, false);
  return G_SOURCE_REMOVE;
}

// With a store address, libsoup takes that address as the TLS peer's identity, so the certificate
// would be checked against "127.0.0.1" instead of the URL's host. Just before the handshake starts,
// this gives the connection the URL's host back, for the name sent in SNI and for the certificate
// check, exactly as without the address.
void restoreServerIdentity(SoupMessage* message, GSocketClientEvent event, GIOStream* connection,
                           gpointer) noexcept {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  GUri* uri = soup_message_get_uri(message);
  const int port = g_uri_get_port(uri);
  auto identity = GObjectPtr<GSocketConnectable>::adopt(
      g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(port > 0 ? port : 443)));
  g_tls_client_connection_set_server_identity(G_TLS_CLIENT_CONNECTION(connection), identity.get());
}

// A request's time-out as whole seconds for libsoup, rounded up: at least one second (libsoup
// reads 0 as "never"), at most a day; a value that is not a number gets the default minute.
unsigned ioTimeoutOf(double seconds) {
  constexpr double kLongest = 24 * 60 * 60;
  if (std::isnan(seconds)) return 60;
  return static_cast<unsigned>(std::clamp(std::ceil(seconds), 1.0, kLongest));
}

#if KAVO_TEST_HOOKS
// Test builds only: the store's address and trusted roots from the environment.
SoupHttpClient::Options withTestHooks(SoupHttpClient::Options options) {
  if (const char* address = std::getenv("KAVO_TEST_STORE_ADDRESS"); address && *address) {
    options.storeAddress = address;
  }
  if (const char* file = std::getenv("KAVO_TEST_STORE_CA_FILE"); file && *file) {
    options.trustedCaFile = file;
  }
  if (!options.storeAddress.empty()) {
    logLine("test hook: store connections go to " + options.storeAddress, true);
  }
  if (!options.trustedCaFile.empty()) {
    logLine("test hook: store certificates are checked against " + options.trustedCaFile, true);
  }
  return options;
}
#endif

bool mayCarryBody(std::string_view method) { return method != "GET" && method != "HEAD"; }

// libsoup's URI flags; the macro is an int in C++.
constexpr auto kHttpUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// `url` as a GUri whose path, query and fragment are exactly the text given. GLib's parser
// normalises percent escapes (it decodes those of unreserved characters and upper-cases the
// rest), which would change the bytes of a query that the server may compare or sign, so only the
// scheme, user information, host and port are taken from it. Nothing when the URL does not parse,
// or when a part holds a byte that cannot go on a request line as it is.
UriPtr exactUri(const std::string& url) {
  UriPtr parsed(g_uri_parse(url.c_str(), kHttpUriFlags, nullptr));
  const size_t schemeEnd = url.find("://");
  if (!parsed || schemeEnd == std::string::npos) return nullptr;
  const size_t authorityEnd = url.find_first_of("/?#", schemeEnd + 3);
  const std::string rest = authorityEnd == std::string::npos ? "" : url.substr(authorityEnd);
  for (char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return nullptr;
  }
  const size_t hash = rest.find('#');
  const std::string beforeHash = rest.substr(0, hash);
  const size_t question = beforeHash.find('?');
  const std::string path = beforeHash.substr(0, question);
  const std::optional<std::string> query =
      question == std::string::npos ? std::nullopt : std::optional(beforeHash.substr(question + 1));
  const std::optional<std::string> fragment =
      hash == std::string::npos ? std::nullopt : std::optional(rest.substr(hash + 1));
  return UriPtr(g_uri_build_with_user(
      kHttpUriFlags, g_uri_get_scheme(parsed.get()), g_uri_get_user(parsed.get()),
      g_uri_get_password(parsed.get()), g_uri_get_auth_params(parsed.get()),
      g_uri_get_host(parsed.get()), g_uri_get_port(parsed.get()), path.c_str(),
      query ? query->c_str() : nullptr, fragment ? fragment->c_str() : nullptr));
}

}  // namespace

void SoupHttpClient::SessionUnref::operator()(SoupSession* session) const noexcept {
  g_object_unref(session);
}

#if KAVO_TEST_HOOKS
SoupHttpClient::SoupHttpClient() : SoupHttpClient(withTestHooks(Options{})) {}
#else
SoupHttpClient::SoupHttpClient() : SoupHttpClient(Options{}) {}
#endif

SoupHttpClient::SoupHttpClient(Options options) : options_(std::move(options)) {}

SoupHttpClient::~SoupHttpClient() = default;

SoupSession* SoupHttpClient::session(unsigned ioTimeoutSeconds) {
  // send() runs on the main thread only, so a plain look-up makes each session exactly once.
  auto& slot = sessions_[ioTimeoutSeconds];
  if (slot) return slot.get();
  GObjectPtr<GSocketConnectable> address;
  if (!options_.storeAddress.empty()) {
    GErrorPtr error;
    address = GObjectPtr<GSocketConnectable>::adopt(
        g_network_address_parse(options_.storeAddress.c_str(), 443, error.out()));
    if (!address) logLine("store address ignored: " + std::string(error->message), true);
  }
  SoupSession* s = soup_session_new_with_options("timeout", ioTimeoutSeconds, "user-agent", nullptr,
                                                 "max-conns-per-host", kConnectionsPerHost,
                                                 "remote-connectable", address.get(), nullptr);
  slot.reset(s);
  // The given address is the store itself, so a proxy from the environment must not stand
  // between them.
  if (address) soup_session_set_proxy_resolver(s, nullptr);
  if (!options_.trustedCaFile.empty()) {
    GErrorPtr error;
    auto database = GObjectPtr<GTlsDatabase>::adopt(
        g_tls_file_database_new(options_.trustedCaFile.c_str(), error.out()));
    if (database) {
      soup_session_set_tls_database(s, database.get());
    } else {
      // Falling back to the system's roots keeps verification as strict as without the file.
      logLine("trusted certificates ignored: " + std::string(error->message), true);
    }
  }
  // libsoup 3 adds neither a cookie jar nor a cache to a new session; removing them anyway keeps
  // this session free of stored state should a later version start adding one.
  soup_session_remove_feature_by_type(s, SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(s, SOUP_TYPE_CACHE);
  return s;
}

void SoupHttpClient::send(const HttpRequest& request, size_t bodyLimit,
                          std::function<void(HttpResult)> done) {
  // The transfer is handed to GLib only once nothing here can throw any more.
  auto t = std::make_unique<Transfer>();
  t->session = GObjectPtr<SoupSession>::ref(session(ioTimeoutOf(request.timeoutSeconds)));
  t->limit = bodyLimit;
  t->done = std::move(done);

  if (UriPtr uri = exactUri(request.url)) {
    t->message = GObjectPtr<SoupMessage>::adopt(
        soup_message_new_from_uri(request.method.c_str(), uri.get()));
  }
  if (!t->message) {
    // The URL cannot be sent. The answer still comes on a later turn, like every other.
    g_idle_add(answerUnsent, t.release());
    return;
  }

  SoupMessageHeaders* headers = soup_message_get_request_headers(t->message.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request.body && mayCarryBody(request.method)) {
    // A null content type leaves the request's own "Content-Type" header as it is.
    GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    soup_message_set_request_body_from_bytes(t->message.get(), nullptr, bytes.get());
  }
  if (request.ignoreLocalCache) soup_message_disable_feature(t->message.get(), SOUP_TYPE_CACHE);
  if (soup_session_get_remote_connectable(t->session.get())) {
    g_signal_connect(t->message.get(), "network-event", G_CALLBACK(restoreServerIdentity), nullptr);
  }

  t->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  Transfer* running = t.release();
  running->deadline =
      g_timeout_add(options_.transferTimeoutSeconds * 1000u, transferTimedOut, running);
  soup_session_send_async(running->session.get(), running->message.get(), G_PRIORITY_DEFAULT,
                          running->cancellable.get(), sent, running);
}

}  // namespace kavo
