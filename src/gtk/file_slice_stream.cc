#include "gtk/file_slice_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "content/slice_reader.h"

namespace {

struct KavoFileSliceStream {
  GInputStream parent_instance;
  // The slice, its position and the stream's reference to the file; null once the stream is
  // closed. GObject instances are zero-filled C memory, so the C++ object lives on the heap.
  kavo::SliceReader* reader;
  // The most one read gives, or 0 for no bound beyond the caller's buffer.
  gsize maxRead;
  // Instead of a reader: a body already read whole, given from `heldAt` on.
  std::string* held;
  gsize heldAt;
};

struct KavoFileSliceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(KavoFileSliceStream, kavo_file_slice_stream, G_TYPE_INPUT_STREAM)

KavoFileSliceStream* asSlice(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, kavo_file_slice_stream_get_type(), KavoFileSliceStream);
}

void releaseReader(KavoFileSliceStream* self) noexcept {
  delete self->reader;
  self->reader = nullptr;
  delete self->held;
  self->held = nullptr;
}

// The stream's reader, or nothing (with `error` set) when the read was cancelled or the stream is
// closed.
kavo::SliceReader* readerFor(GInputStream* stream, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return nullptr;
  kavo::SliceReader* reader = asSlice(stream)->reader;
  if (reader == nullptr) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "Stream is already closed");
  }
  return reader;
}

// A read from a held body: a copy of what is left, up to `count` bytes.
gssize readHeld(KavoFileSliceStream* self, void* buffer, gsize count) noexcept {
  const gsize take = std::min(count, self->held->size() - self->heldAt);
  std::memcpy(buffer, self->held->data() + self->heldAt, take);
  self->heldAt += take;
  return static_cast<gssize>(take);
}

gssize readSlice(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) noexcept {
  KavoFileSliceStream* self = asSlice(stream);
  if (self->maxRead != 0 && count > self->maxRead) count = self->maxRead;
  if (self->held != nullptr) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    return readHeld(self, buffer, count);
  }
  kavo::SliceReader* reader = readerFor(stream, cancellable, error);
  if (reader == nullptr) return -1;
  const ssize_t got = reader->read(buffer, count);
  if (got < 0) {
    const int code = errno;
    if (code == kavo::SliceReader::kCutShort) {
      // The file was cut short after it was answered: the body cannot keep the length its
      // headers promised, and a short body must not pass for a whole one.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT,
                          "Game file ended before its announced length");
    } else {
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "Error reading game file: %s",
                  g_strerror(code));
    }
    return -1;
  }
  return got;
}

gssize skipSlice(GInputStream* stream, gsize count, GCancellable* cancellable,
                 GError** error) noexcept {
  KavoFileSliceStream* self = asSlice(stream);
  if (self->held != nullptr) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    const gsize take = std::min(count, self->held->size() - self->heldAt);
    self->heldAt += take;
    return static_cast<gssize>(take);
  }
  kavo::SliceReader* reader = readerFor(stream, cancellable, error);
  if (reader == nullptr) return -1;
  return static_cast<gssize>(reader->skip(count));
}

gboolean closeSlice(GInputStream* stream, GCancellable*, GError**) noexcept {
  releaseReader(asSlice(stream));
  return TRUE;
}

// WebKit reads the body with g_input_stream_read_async. GInputStream's own asynchronous read would
// run each read on a worker thread; handing out an 8 KiB piece of a page-cached file (a copy from
// the read-ahead block, or one pread) costs far less than that hop there and back, so the read is
// done at once and a task that has already completed is returned, as GMemoryInputStream does.
// GTask still calls back from the main loop, never from inside this call: g_task_return_* hands
// the result to the callback at once only from a later iteration of the task's main context than
// the one it was made in, and this task is made and returned in the same one, so its callback
// always runs from an idle source of that context.
void readSliceAsync(GInputStream* stream, void* buffer, gsize count, int ioPriority,
                    GCancellable* cancellable, GAsyncReadyCallback callback,
                    gpointer userData) noexcept {
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(readSliceAsync));
  g_task_set_priority(task, ioPriority);
  GError* error = nullptr;
  const gssize got = readSlice(stream, buffer, count, cancellable, &error);
  if (got < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, got);
  }
  g_object_unref(task);
}

gssize readSliceFinish(GInputStream* stream, GAsyncResult* result, GError** error) noexcept {
  g_return_val_if_fail(g_task_is_valid(result, stream), -1);
  return g_task_propagate_int(G_TASK(result), error);
}

// Closing only closes a descriptor (or drops a reference), so it too is done at once rather than
// on the worker thread GInputStream would use.
void closeSliceAsync(GInputStream* stream, int ioPriority, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer userData) noexcept {
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(closeSliceAsync));
  g_task_set_priority(task, ioPriority);
  releaseReader(asSlice(stream));
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean closeSliceFinish(GInputStream* stream, GAsyncResult* result, GError** error) noexcept {
  g_return_val_if_fail(g_task_is_valid(result, stream), FALSE);
  return g_task_propagate_boolean(G_TASK(result), error);
}

void finalizeSlice(GObject* object) noexcept {
  releaseReader(reinterpret_cast<KavoFileSliceStream*>(object));
  G_OBJECT_CLASS(kavo_file_slice_stream_parent_class)->finalize(object);
}

void kavo_file_slice_stream_class_init(KavoFileSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeSlice;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = readSlice;
  input->skip = skipSlice;
  input->close_fn = closeSlice;
  input->read_async = readSliceAsync;
  input->read_finish = readSliceFinish;
  input->close_async = closeSliceAsync;
  input->close_finish = closeSliceFinish;
}

void kavo_file_slice_stream_init(KavoFileSliceStream*) {}

}  // namespace

namespace kavo {

GInputStream* newFileSliceStream(std::shared_ptr<const OpenFile> file, int64_t offset,
                                 int64_t length, size_t maxRead) {
  auto reader = std::make_unique<SliceReader>(std::move(file), offset, length);
  auto* self =
      static_cast<KavoFileSliceStream*>(g_object_new(kavo_file_slice_stream_get_type(), nullptr));
  self->reader = reader.release();
  self->maxRead = maxRead;
  return G_INPUT_STREAM(self);
}

GInputStream* newHeldBodyStream(std::string bytes, size_t maxRead) {
  auto held = std::make_unique<std::string>(std::move(bytes));
  auto* self =
      static_cast<KavoFileSliceStream*>(g_object_new(kavo_file_slice_stream_get_type(), nullptr));
  self->held = held.release();
  self->maxRead = maxRead;
  return G_INPUT_STREAM(self);
}

}  // namespace kavo
