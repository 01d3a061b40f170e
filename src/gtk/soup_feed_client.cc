/*
 * Fetches a document over http(s) or from a file without blocking the main loop, as a chain of
 * asynchronous calls sharing one heap-allocated request. The two kinds differ only in opening:
 * sent() and fileOpened() both hand their stream to startBody(), after which readNext() and
 * bodyRead() alternate until the end, the limit or an error. Success, failure and time-out all
 * leave through finish(). The deadline timer holds the same pointer as the pending operation, so
 * it must be gone before the request is deleted.
 */
#include "gtk/soup_feed_client.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "gtk/glib_main_loop.h"
#include "gtk/soup_update_session.h"
#include "updater/update_prompts.h"

namespace kavo {
namespace {

constexpr gsize kReadChunk = 64 * 1024;

// One request from fetch() to its answer. It owns itself while it runs: exactly one asynchronous
// operation (open, send, or one read) holds the pointer at a time, and finish() deletes it.
struct Fetch {
  GObjectPtr<GFile> file;  // file: requests
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupMessage> message;  // http(s) requests
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> stream;
  guint deadline = 0;
  bool timedOut = false;
  size_t limit = 0;
  FeedAnswer answer;
  std::function<void(FeedAnswer)> done;
};

void streamClosed(GObject* source, GAsyncResult* result, gpointer) noexcept {
  g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
  g_object_unref(source);
}

void finish(Fetch* f, bool atEnd) noexcept {
  if (f->deadline != 0) g_source_remove(std::exchange(f->deadline, 0));
  if (f->stream) {
    // A body not read to its end is cancelled first, so that closing drops the connection at
    // once instead of draining the rest.
    if (!atEnd) g_cancellable_cancel(f->cancellable.get());
    GInputStream* stream = f->stream.release();  // streamClosed() drops this reference
    // No cancellable is passed: the request's own may already be cancelled, which would cancel the
    // close too.
    g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, streamClosed, nullptr);
  }
  // Callback and answer are moved out before the delete, so done runs with the request already
  // gone and may start another fetch.
  std::function<void(FeedAnswer)> done = std::move(f->done);
  FeedAnswer answer = std::move(f->answer);
  delete f;
  callGuarded("feed answer", [&] { done(std::move(answer)); });
}

void fail(Fetch* f, const GError* error) noexcept {
  // The flag is checked first because a time-out arrives here as an ordinary cancellation error,
  // whose text would hide the cause.
  if (f->timedOut) {
    f->answer.error = UpdatePrompts::kTimedOut;
  } else if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    f->answer.error = error->message;
  } else {
    f->answer.error = "The feed could not be read.";
  }
  finish(f, false);
}

gboolean timedOut(gpointer data) noexcept {
  auto* f = static_cast<Fetch*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so the id is cleared to keep finish() from
  // removing it again.
  f->deadline = 0;
  f->timedOut = true;
  // The pending operation fails with G_IO_ERROR_CANCELLED and ends the request.
  g_cancellable_cancel(f->cancellable.get());
  return G_SOURCE_REMOVE;
}

void readNext(Fetch* f) noexcept;

void bodyRead(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* f = static_cast<Fetch*>(data);
  GErrorPtr error;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  if (!bytes) {
    fail(f, error.get());
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // An empty chunk is the end of the stream; a body of exactly the limit ends here and isn't
  // marked oversized.
  if (size == 0) {
    finish(f, true);
    return;
  }
  std::string& body = *f->answer.body;
  // append() can throw, and no exception may leave this noexcept callback; the bytes gathered
  // before stay in the answer.
  try {
    body.append(chunk, size);
  } catch (...) {
    f->answer.error = "Out of memory.";
    finish(f, false);
    return;
  }
  if (body.size() > f->limit) {
    body.resize(f->limit);
    f->answer.oversized = true;
    finish(f, false);
    return;
  }
  readNext(f);
}

// The body never exceeds the limit here, so at least one byte is asked for and an empty read can
// only mean the end. With a limit of 100000, full reads ask for 65536 and then 34465 bytes;
// bodyRead() cuts the resulting 100001 back to 100000.
void readNext(Fetch* f) noexcept {
  // One byte past the limit is enough to know the document goes on.
  const gsize want = std::min<gsize>(kReadChunk, f->limit + 1 - f->answer.body->size());
  g_input_stream_read_bytes_async(f->stream.get(), want, G_PRIORITY_DEFAULT, f->cancellable.get(),
                                  bodyRead, f);
}

void startBody(Fetch* f, GInputStream* stream) noexcept {
  f->stream = GObjectPtr<GInputStream>::adopt(stream);
  f->answer.body.emplace();
  readNext(f);
}

void fileOpened(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* f = static_cast<Fetch*>(data);
  GErrorPtr error;
  GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, error.out());
  if (stream == nullptr) {
    fail(f, error.get());
    return;
  }
  startBody(f, G_INPUT_STREAM(stream));
}

void sent(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* f = static_cast<Fetch*>(data);
  GErrorPtr error;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
  if (stream == nullptr) {
    fail(f, error.get());
    return;
  }
  // Any status counts as an answer: the body of a 404 is read like that of a 200.
  f->answer.httpStatus = static_cast<int>(soup_message_get_status(f->message.get()));
  startBody(f, stream);
}

gboolean answerUnsupported(gpointer data) noexcept {
  auto* f = static_cast<Fetch*>(data);
  f->answer.error = "unsupported URL";
  finish(f, false);
  return G_SOURCE_REMOVE;
}

}  // namespace

SoupSession* SoupFeedClient::session(unsigned timeoutSeconds) {
  if (session_) return session_.get();
  SoupSession* s = newUpdateSession(timeoutSeconds, "update feed certificates");
  session_ = GObjectPtr<SoupSession>::adopt(s);
  return s;
}

void SoupFeedClient::fetch(const FeedRequest& request, std::function<void(FeedAnswer)> done) {
  auto f = std::make_unique<Fetch>();
  f->limit = request.bodyLimit;
  f->done = std::move(done);
  f->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // At least one second: a zero time-out becomes 1, which is 1000 ms for the timer below.
  const unsigned seconds = static_cast<unsigned>(std::max<long long>(1, request.timeout.count()));

  const char* scheme = g_uri_peek_scheme(request.url.c_str());
  const std::string kind = scheme != nullptr ? scheme : "";
  if (kind == "file") {
    f->file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(request.url.c_str()));
  } else if (kind == "https" || kind == "http") {
    // The request takes its own reference, so the session stays alive for it even if the client
    // goes first.
    f->session = GObjectPtr<SoupSession>::ref(session(seconds));
    f->message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", request.url.c_str()));
  }
  // Also reached when soup_message_new() returns null for an http(s) URL it can't parse. Answering
  // from an idle turn keeps done from running inside fetch().
  if (!f->file && !f->message) {
    g_idle_add(answerUnsupported, f.release());
    return;
  }

  Fetch* running = f.release();
  running->deadline = g_timeout_add(seconds * 1000u, timedOut, running);
  if (running->file) {
    g_file_read_async(running->file.get(), G_PRIORITY_DEFAULT, running->cancellable.get(),
                      fileOpened, running);
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(running->message.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  soup_session_send_async(running->session.get(), running->message.get(), G_PRIORITY_DEFAULT,
                          running->cancellable.get(), sent, running);
}

}  // namespace kavo
