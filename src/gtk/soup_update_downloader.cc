/*
 * Fetches one URL over http or https into a new file, without blocking the GLib main loop. start()
 * registers a Transfer under a fresh id and sends the message; sent() checks the reply and opens
 * the file, then readNext() and chunkRead() alternate until the body ends. Every outcome,
 * cancellation included, goes through end(), which frees the Transfer. The running map holds plain
 * pointers, so an entry must leave it before its Transfer is deleted.
 */
#include "gtk/soup_update_downloader.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "gtk/glib_main_loop.h"
#include "gtk/soup_update_session.h"

namespace kavo {

namespace {
// Upper bound of one read, 262144 bytes; a read may return less, and each non-empty chunk leads to
// one progress report.
constexpr gsize kReadChunk = 256 * 1024;
}  // namespace

// One download from start() to its end. Exactly one asynchronous operation holds it at a time;
// end() (or a cancelled operation's callback) deletes it.
struct SoupUpdateDownloader::Transfer {
  // Null once the downloader is destroyed, so end() can't call into it.
  SoupUpdateDownloader* owner = nullptr;
  uint64_t id = 0;
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> stream;
  std::string destination;
  // -1 whenever no file is open; each close swaps it back to -1, so a descriptor is never closed
  // twice.
  int fd = -1;
  int64_t written = 0;
  // Body length from the response headers, or 0 when they give none.
  int64_t expected = 0;
  bool cancelled = false;  // by cancel(): end silently
  Progress progress;
  Done done;
  DownloadResult result;
};

namespace {

using Transfer = SoupUpdateDownloader::Transfer;

void streamClosed(GObject* source, GAsyncResult* result, gpointer) noexcept {
  g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
  g_object_unref(source);
}

// The pointer gives up its stream reference here and streamClosed() drops it, so the stream
// outlives the Transfer until the asynchronous close finishes. The close gets no cancellable,
// because the transfer's own has just been cancelled.
void release(Transfer* t) noexcept {
  if (t->fd >= 0) ::close(std::exchange(t->fd, -1));
  if (t->stream) {
    g_cancellable_cancel(t->cancellable.get());
    GInputStream* stream = t->stream.release();
    g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, streamClosed, nullptr);
  }
}

// Callback and result are moved out and the Transfer deleted before the callback runs, so the
// callback may start another download or destroy the downloader. A cancelled transfer skips
// forget(), since cancel() has already erased its entry.
void end(Transfer* t) noexcept {
  release(t);
  const bool silent = t->cancelled;
  if (!silent && t->owner != nullptr) t->owner->forget(t->id);
  UpdateDownloader::Done done = std::move(t->done);
  DownloadResult result = std::move(t->result);
  result.bytesWritten = t->written;
  delete t;
  if (!silent && done) callGuarded("update download", [&] { done(std::move(result)); });
}

// A missing or empty GLib message gives way to the fallback, so the error text isn't left blank.
void failWith(Transfer* t, const GError* error, const char* fallback) noexcept {
  t->result.error = error != nullptr && error->message != nullptr && *error->message != '\0'
                        ? error->message
                        : fallback;
  end(t);
}

void readNext(Transfer* t) noexcept;

void chunkRead(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, error.out()));
  // Must come before any use of the file: cancel() has already closed it, even if this read
  // succeeded.
  if (t->cancelled) {
    end(t);
    return;
  }
  if (!bytes) {
    failWith(t, error.get(), "The download was interrupted.");
    return;
  }
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // An empty chunk marks the end of the body. The close is checked because a file system may
  // report a failed write only then.
  if (size == 0) {
    if (::close(std::exchange(t->fd, -1)) != 0) {
      t->result.error = std::string("The download couldn't be saved: ") + std::strerror(errno);
    }
    end(t);
    return;
  }
  // write() may take only part of a chunk: if it takes 100000 of 262144 bytes, the loop goes on
  // with the remaining 162144.
  while (size > 0) {
    const ssize_t n = ::write(t->fd, chunk, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->result.error = std::string("The download couldn't be saved: ") + std::strerror(errno);
      end(t);
      return;
    }
    chunk += n;
    size -= static_cast<gsize>(n);
    t->written += n;
  }
  if (t->progress) {
    callGuarded("update download progress", [&] { t->progress(t->written, t->expected); });
  }
  // The progress callback may have cancelled this download.
  if (t->cancelled) {
    end(t);
    return;
  }
  readNext(t);
}

void readNext(Transfer* t) noexcept {
  g_input_stream_read_bytes_async(t->stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                  t->cancellable.get(), chunkRead, t);
}

void sent(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* t = static_cast<Transfer*>(data);
  GErrorPtr error;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), res, error.out());
  // Adopted before the cancellation check, so that end() also closes a stream that arrived after
  // cancel().
  if (stream != nullptr) t->stream = GObjectPtr<GInputStream>::adopt(stream);
  if (t->cancelled) {
    end(t);
    return;
  }
  if (stream == nullptr) {
    failWith(t, error.get(), "The download couldn't be started.");
    return;
  }
  const int status = static_cast<int>(soup_message_get_status(t->message.get()));
  t->result.httpStatus = status;
  // Any status outside 200 to 299 ends here with the status set and no error text, before a file
  // is created.
  if (status < 200 || status > 299) {
    end(t);
    return;
  }
  const goffset length =
      soup_message_headers_get_content_length(soup_message_get_response_headers(t->message.get()));
  t->expected = length > 0 ? static_cast<int64_t>(length) : 0;
  // O_EXCL makes the open fail if the destination already exists, so an existing file is never
  // overwritten; 0600 keeps the new one private to its user.
  t->fd = ::open(t->destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (t->fd < 0) {
    t->result.error = std::string("The download couldn't be saved: ") + std::strerror(errno);
    end(t);
    return;
  }
  readNext(t);
}

gboolean answerLater(gpointer data) noexcept {
  end(static_cast<Transfer*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

SoupUpdateDownloader::~SoupUpdateDownloader() {
  // Pending operations outlive the downloader; their callbacks find the cancelled flag and free
  // each Transfer on a later turn of the main loop.
  for (auto& [id, t] : running_) {
    t->cancelled = true;
    t->owner = nullptr;
    g_cancellable_cancel(t->cancellable.get());
  }
}

uint64_t SoupUpdateDownloader::start(const DownloadRequest& request, Progress progress, Done done) {
  auto* t = new Transfer;
  t->owner = this;
  t->id = ++count_;
  t->destination = request.destination;
  t->progress = std::move(progress);
  t->done = std::move(done);
  t->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  running_[t->id] = t;

  const char* scheme = g_uri_peek_scheme(request.url.c_str());
  const std::string kind = scheme != nullptr ? scheme : "";
  SoupMessage* message =
      kind == "https" || kind == "http" ? soup_message_new("GET", request.url.c_str()) : nullptr;
  // Answered from an idle source, so the callback never runs inside start() and the caller has the
  // id first.
  if (message == nullptr) {
    t->result.error = "The download address isn't usable.";
    g_idle_add(answerLater, t);
    return t->id;
  }
  t->message = GObjectPtr<SoupMessage>::adopt(message);
  soup_message_set_flags(message, SOUP_MESSAGE_NEW_CONNECTION);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }

  // Zero or a negative value becomes 60; 45 stays 45.
  const auto seconds =
      static_cast<guint>(request.idleTimeout.count() > 0 ? request.idleTimeout.count() : 60);
  SoupSession* session = newUpdateSession(seconds, "update downloads");
  t->session = GObjectPtr<SoupSession>::adopt(session);
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, t->cancellable.get(), sent, t);
  return t->id;
}

// An unknown or finished id is ignored. The Transfer isn't deleted here, because the pending
// operation still holds its pointer.
void SoupUpdateDownloader::cancel(uint64_t id) {
  const auto it = running_.find(id);
  if (it == running_.end()) return;
  Transfer* t = it->second;
  running_.erase(it);
  t->cancelled = true;
  // The file is closed now; the pending operation then ends with a cancellation and frees it.
  if (t->fd >= 0) ::close(std::exchange(t->fd, -1));
  g_cancellable_cancel(t->cancellable.get());
}

}  // namespace kavo
