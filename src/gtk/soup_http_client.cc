#include "gtk/soup_http_client.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk/glib_main_loop.h"
#include "util/log.h"

namespace kavo {

namespace {

// libsoup opens at most two connections to one host by default, so two slow store requests would
// hold back every other one behind them. Six is what browsers allow over HTTP/1.1.
constexpr int kStoreConnectionsPerHost = 6;

// How much one read asks for; a read returns whatever has arrived, up to this. A file takes
// larger reads: an image is many megabytes and each chunk costs a progress report.
constexpr gsize kMemoryChunk = 64 * 1024;
constexpr gsize kFileChunk = 256 * 1024;

}  // namespace

// One request from send() to its end. It owns itself while it runs: exactly one asynchronous
// operation (the idle answer of an unusable URL, opening the file, the send, or one read of the
// body) holds the pointer at a time, so cancelling always reaches it wherever it is; end()
// deletes it.
struct SoupHttpClient::Transfer {
  SoupHttpClient* owner = nullptr;
  uint64_t id = 0;
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupMessage> message;  // http(s) requests
  GObjectPtr<GFile> file;           // file: requests
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> stream;
  guint deadline = 0;      // the whole time-out's source, 0 once it fired or was removed
  bool timedOut = false;   // the whole time-out fired
  bool cancelled = false;  // by cancel() or the client's end: end silently
  size_t limit = 0;        // memory output
  std::string saveTo;      // file output
  int fd = -1;
  int64_t expected = 0;
  Progress progress;
  Done done;
  HttpResult result;
};

namespace {

using Transfer = SoupHttpClient::Transfer;

void streamClosed(GObject* source, GAsyncResult* result, gpointer) noexcept {
  g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
  g_object_unref(source);
}

// The description of a file that could not be made or written, from errno.
std::string notSaved() {
  return std::string("The download couldn't be saved: ") + std::strerror(errno);
}

// Ends the request: stops the time-out, closes the file, lets go of the connection and answers
// unless it was cancelled. A body that was not read to its end is cancelled first, so that closing
// it drops the connection at once instead of reading (and waiting for) the rest of the reply.
void end(Transfer* t, bool atEnd = false) noexcept {
  if (t->deadline != 0) g_source_remove(std::exchange(t->deadline, 0));
  if (t->fd >= 0) ::close(std::exchange(t->fd, -1));
  if (t->stream) {
    if (!atEnd) g_cancellable_cancel(t->cancellable.get());
    GInputStream* stream = t->stream.release();  // streamClosed() drops this reference
    g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, streamClosed, nullptr);
  }
  const bool silent = t->cancelled;
  if (!silent && t->owner != nullptr) t->owner->forget(t->id);
  HttpClient::Done done = std::move(t->done);
  HttpResult result = std::move(t->result);
  delete t;
  if (!silent && done) callGuarded("http completion", [&] { done(std::move(result)); });
}

// Ends the request with `failure`, carrying the platform's description when it gave one. A request
// the whole time-out cancelled says so instead of "cancelled".
void fail(Transfer* t, HttpFailure failure, const GError* error) noexcept {
  if (t->timedOut) {
    t->result.failure = HttpFailure::kTimedOut;
  } else {
    t->result.failure = failure;
    if (error != nullptr && error->message != nullptr) t->result.error = error->message;
  }
  end(t);
}

void failWith(Transfer* t, HttpFailure failure, std::string error) noexcept {
  t->result.failure = failure;
  t->result.error = std::move(error);
  end(t);
}

gboolean wholeTimedOut(gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  t->deadline = 0;
  t->timedOut = true;
  // The pending operation fails with G_IO_ERROR_CANCELLED and ends the request.
  g_cancellable_cancel(t->cancellable.get());
  return G_SOURCE_REMOVE;
}

void chunkRead(Transfer* t, GBytes* bytes, const GError* error) noexcept;

void bodyRead(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  GErrorPtr error;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, error.out()));
  chunkRead(static_cast<Transfer*>(data), bytes.get(), error.get());
}

void readNext(Transfer* t) noexcept {
  // In memory, one byte past the limit is enough to know the body goes on.
  const gsize want = t->saveTo.empty()
                         ? std::min<gsize>(kMemoryChunk, t->limit + 1 - t->result.body->size())
                         : kFileChunk;
  g_input_stream_read_bytes_async(t->stream.get(), want, G_PRIORITY_DEFAULT, t->cancellable.get(),
                                  bodyRead, t);
}

// Keeps one chunk; false when the request ended meanwhile.
bool keep(Transfer* t, const char* chunk, gsize size) noexcept {
  if (t->saveTo.empty()) {
    std::string& body = *t->result.body;
    try {
      body.append(chunk, size);
    } catch (...) {
      failWith(t, HttpFailure::kInterrupted, "Out of memory.");
      return false;
    }
    if (body.size() > t->limit) {
      body.resize(t->limit);
      t->result.oversized = true;
    }
    t->result.received = static_cast<int64_t>(body.size());
    return true;
  }
  while (size > 0) {
    const ssize_t n = ::write(t->fd, chunk, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failWith(t, HttpFailure::kNotSaved, notSaved());
      return false;
    }
    chunk += n;
    size -= static_cast<gsize>(n);
    t->result.received += n;
  }
  return true;
}

void chunkRead(Transfer* t, GBytes* bytes, const GError* error) noexcept {
  if (t->cancelled) {
    end(t);
    return;
  }
  if (bytes == nullptr) {
    // A read error or a time-out: the status stays, with the bytes that did arrive.
    fail(t, HttpFailure::kInterrupted, error);
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    if (t->fd >= 0 && ::close(std::exchange(t->fd, -1)) != 0) {
      failWith(t, HttpFailure::kNotSaved, notSaved());
      return;
    }
    end(t, true);
    return;
  }
  if (!keep(t, chunk, size)) return;
  if (t->progress) {
    callGuarded("http progress", [&] { t->progress(t->result.received, t->expected); });
  }
  // The progress callback may have cancelled this request.
  if (t->cancelled || t->result.oversized) {
    end(t);
    return;
  }
  readNext(t);
}

// The response (or the file) is there: the body is read next, into memory or into the file.
void startBody(Transfer* t) noexcept {
  if (t->saveTo.empty()) {
    t->result.body.emplace();  // a body, if only an empty one
  } else {
    const int status = t->result.status;
    if (t->message && (status < 200 || status > 299)) {
      end(t);
      return;
    }
    t->fd = ::open(t->saveTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t->fd < 0) {
      failWith(t, HttpFailure::kNotSaved, notSaved());
      return;
    }
  }
  readNext(t);
}

// Takes the stream that a request or a file open gave, or nothing with its error. False when the
// transfer has ended here: cancelled meanwhile, or without a stream.
bool takeStream(Transfer* t, GInputStream* stream, const GError* error) noexcept {
  if (stream != nullptr) t->stream = GObjectPtr<GInputStream>::adopt(stream);
  if (t->cancelled) {
    end(t);
    return false;
  }
  if (stream == nullptr) {
    fail(t, HttpFailure::kNoResponse, error);
    return false;
  }
  return true;
}

void sent(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), res, error.out());
  if (!takeStream(t, stream, error.get())) return;
  t->result.status = static_cast<int>(soup_message_get_status(t->message.get()));
  const goffset length =
      soup_message_headers_get_content_length(soup_message_get_response_headers(t->message.get()));
  t->expected = length > 0 ? static_cast<int64_t>(length) : 0;
  startBody(t);
}

void fileOpened(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  GFileInputStream* stream = g_file_read_finish(G_FILE(source), res, error.out());
  if (!takeStream(t, stream != nullptr ? G_INPUT_STREAM(stream) : nullptr, error.get())) return;
  startBody(t);
}

gboolean answerLater(gpointer data) noexcept {
  end(static_cast<Transfer*>(data));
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

// A request's idle time-out as whole seconds for libsoup, rounded up: at least one second (libsoup
// reads 0 as "never"), at most a day.
unsigned idleSecondsOf(std::chrono::milliseconds idle) {
  constexpr long long kLongest = 24 * 60 * 60;
  const long long seconds = (idle.count() + 999) / 1000;
  return static_cast<unsigned>(std::clamp(seconds, 1LL, kLongest));
}

#if KAVO_TEST_HOOKS
// Test builds only: the store's address and the trusted roots from the environment.
SoupHttpClient::Options withTestHooks(SoupHttpClient::Options options) {
  if (const char* address = std::getenv("KAVO_TEST_STORE_ADDRESS"); address && *address) {
    options.storeAddress = address;
  }
  if (const char* file = std::getenv("KAVO_TEST_STORE_CA_FILE"); file && *file) {
    options.trustedCaFile = file;
  }
  if (const char* file = std::getenv("KAVO_TEST_UPDATE_CA_FILE"); file && *file) {
    options.updateCaFile = file;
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
// has no host, or when a part holds a byte that cannot go on a request line as it is.
UriPtr exactUri(const std::string& url) {
  UriPtr parsed(g_uri_parse(url.c_str(), kHttpUriFlags, nullptr));
  const size_t schemeEnd = url.find("://");
  if (!parsed || schemeEnd == std::string::npos) return nullptr;
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return nullptr;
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
      g_uri_get_password(parsed.get()), g_uri_get_auth_params(parsed.get()), host,
      g_uri_get_port(parsed.get()), path.c_str(), query ? query->c_str() : nullptr,
      fragment ? fragment->c_str() : nullptr));
}

#if KAVO_TEST_HOOKS
constexpr const char* kUpdateRootsIgnored = "test hook ignored: KAVO_TEST_UPDATE_CA_FILE: ";
#else
constexpr const char* kUpdateRootsIgnored = "update certificates ignored: ";
#endif

// Makes the certificates of the PEM file `file` the session's only trusted roots. When the file
// cannot be read, `ignored` and the reason go to the log and the system's roots stay, which keeps
// verification as strict as without the file.
bool useTrustedRoots(SoupSession* session, const std::string& file, const char* ignored) {
  GErrorPtr error;
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(file.c_str(), error.out()));
  if (!database) {
    logLine(std::string(ignored) + error->message, true);
    return false;
  }
  soup_session_set_tls_database(session, database.get());
  return true;
}

}  // namespace

#if KAVO_TEST_HOOKS
SoupHttpClient::SoupHttpClient() : SoupHttpClient(withTestHooks(Options{})) {}
#else
SoupHttpClient::SoupHttpClient() : SoupHttpClient(Options{}) {}
#endif

SoupHttpClient::SoupHttpClient(Options options) : options_(std::move(options)) {}

SoupHttpClient::~SoupHttpClient() {
  for (auto& [id, t] : running_) {
    t->cancelled = true;
    t->owner = nullptr;
    if (t->fd >= 0) ::close(std::exchange(t->fd, -1));
    if (t->deadline != 0) g_source_remove(std::exchange(t->deadline, 0));
    g_cancellable_cancel(t->cancellable.get());
  }
}

SoupSession* SoupHttpClient::session(HttpService service, unsigned idleSeconds,
                                     const char* checked) {
  // Requests are sent on the main thread only, so a plain look-up makes each session exactly once.
  auto& slot = sessions_[{service, idleSeconds}];
  if (slot) return slot.get();
  SoupSession* s = nullptr;
  if (service == HttpService::kStore) {
    GObjectPtr<GSocketConnectable> address;
    if (!options_.storeAddress.empty()) {
      GErrorPtr error;
      address = GObjectPtr<GSocketConnectable>::adopt(
          g_network_address_parse(options_.storeAddress.c_str(), 443, error.out()));
      if (!address) logLine("store address ignored: " + std::string(error->message), true);
    }
    s = soup_session_new_with_options("timeout", idleSeconds, "user-agent", nullptr,
                                      "max-conns-per-host", kStoreConnectionsPerHost,
                                      "remote-connectable", address.get(), nullptr);
    // The given address is the store itself, so a proxy from the environment must not stand
    // between them.
    if (address) soup_session_set_proxy_resolver(s, nullptr);
    if (!options_.trustedCaFile.empty()) {
      useTrustedRoots(s, options_.trustedCaFile, "trusted certificates ignored: ");
    }
  } else {
    s = soup_session_new_with_options("timeout", idleSeconds, "user-agent", nullptr, nullptr);
    soup_session_remove_feature_by_type(s, SOUP_TYPE_CONTENT_DECODER);
    if (!options_.updateCaFile.empty() &&
        useTrustedRoots(s, options_.updateCaFile, kUpdateRootsIgnored)) {
      logLine(
          std::string("test hook: ") + checked + " are checked against " + options_.updateCaFile,
          true);
    }
  }
  slot = GObjectPtr<SoupSession>::adopt(s);
  // libsoup 3 adds neither a cookie jar nor a cache to a new session; removing them anyway keeps
  // the session free of stored state should a later version start adding one.
  soup_session_remove_feature_by_type(s, SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(s, SOUP_TYPE_CACHE);
  return s;
}

uint64_t SoupHttpClient::send(const HttpRequest& request, Progress progress, Done done) {
  // The transfer is handed to GLib only once nothing here can throw any more.
  auto t = std::make_unique<Transfer>();
  t->owner = this;
  t->id = ++count_;
  t->limit = request.bodyLimit;
  t->saveTo = request.saveTo;
  t->progress = std::move(progress);
  t->done = std::move(done);
  t->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  const char* peeked = g_uri_peek_scheme(request.url.c_str());
  const std::string scheme = peeked != nullptr ? peeked : "";
  if (scheme == "file") {
    t->file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(request.url.c_str()));
  } else if (scheme == "https" || scheme == "http") {
    if (UriPtr uri = exactUri(request.url)) {
      t->message = GObjectPtr<SoupMessage>::adopt(
          soup_message_new_from_uri(request.method.c_str(), uri.get()));
    }
  }
  running_[t->id] = t.get();
  if (!t->file && !t->message) {
    // The URL cannot be used. The answer still comes on a later turn, like every other.
    t->result.failure = HttpFailure::kUnusableUrl;
    Transfer* unsent = t.release();
    g_idle_add(answerLater, unsent);
    return unsent->id;
  }

  if (t->message) {
    SoupMessage* message = t->message.get();
    const char* checked = request.saveTo.empty() ? "update feed certificates" : "update downloads";
    t->session = GObjectPtr<SoupSession>::ref(
        session(request.service, idleSecondsOf(request.timeouts.idle), checked));
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (request.body && mayCarryBody(request.method)) {
      // A null content type leaves the request's own "Content-Type" header as it is.
      GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
      soup_message_set_request_body_from_bytes(message, nullptr, bytes.get());
    }
    if (request.ignoreLocalCache) soup_message_disable_feature(message, SOUP_TYPE_CACHE);
    // A download never rides on a connection another request left open.
    if (!request.saveTo.empty()) soup_message_set_flags(message, SOUP_MESSAGE_NEW_CONNECTION);
    if (soup_session_get_remote_connectable(t->session.get())) {
      g_signal_connect(message, "network-event", G_CALLBACK(restoreServerIdentity), nullptr);
    }
  }

  Transfer* running = t.release();
  if (request.timeouts.whole.count() > 0) {
    running->deadline = g_timeout_add(
        static_cast<guint>(std::min<long long>(request.timeouts.whole.count(), G_MAXUINT)),
        wholeTimedOut, running);
  }
  if (running->file) {
    g_file_read_async(running->file.get(), G_PRIORITY_DEFAULT, running->cancellable.get(),
                      fileOpened, running);
  } else {
    soup_session_send_async(running->session.get(), running->message.get(), G_PRIORITY_DEFAULT,
                            running->cancellable.get(), sent, running);
  }
  return running->id;
}

void SoupHttpClient::cancel(uint64_t id) {
  const auto it = running_.find(id);
  if (it == running_.end()) return;
  Transfer* t = it->second;
  running_.erase(it);
  t->cancelled = true;
  // The file is closed now; the pending operation then ends with a cancellation and frees it.
  if (t->fd >= 0) ::close(std::exchange(t->fd, -1));
  if (t->deadline != 0) g_source_remove(std::exchange(t->deadline, 0));
  g_cancellable_cancel(t->cancellable.get());
}

}  // namespace kavo
