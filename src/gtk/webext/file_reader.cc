// The web process side of KavoNative.readFile. On a game page the page function asks the page's
// view for the file (a user message, file_read_protocol.h); the shell checks the path as its
// scheme does and replies with an open, read-only descriptor of the file, so this sandboxed
// process opens nothing itself. The bytes go into an ArrayBuffer that the engine allocates on the
// page's own heap (a buffer over memory of our own would be refused by the engine's memory
// cages), filled with large reads on a worker thread of GLib's pool while the buffer is held
// (a JSCValue keeps its value alive) and not yet visible to the page; the promise is settled back
// on the page's thread, through the page script's `settle`.
#include "file_reader.h"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "file_read_protocol.h"

namespace kavo::webext {

namespace {

WebKitWebExtension* gExtension = nullptr;

// One read on its way: the page's path and its `settle` callback (held, so the engine keeps it),
// then the open file and the buffer being filled.
struct PendingRead {
  std::string path;
  JSCValue* settle = nullptr;
  int fd = -1;
  JSCValue* buffer = nullptr;  // the ArrayBuffer, held while it is filled
  uint8_t* data = nullptr;
  uint64_t size = 0;
  int error = 0;  // of the fill: errno, or ENODATA when the file ended early

  ~PendingRead() {
    if (fd >= 0) ::close(fd);
    if (buffer != nullptr) g_object_unref(buffer);
    if (settle != nullptr) g_object_unref(settle);
  }
};

void settleWith(PendingRead& read, JSCValue* buffer, const char* code, const std::string& message) {
  JSCContext* context = jsc_value_get_context(read.settle);
  JSCValue* result = nullptr;
  if (code == nullptr) {
    result = jsc_value_function_call(read.settle, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
  } else {
    JSCValue* none = jsc_value_new_null(context);
    result = jsc_value_function_call(read.settle, JSC_TYPE_VALUE, none, G_TYPE_STRING, code,
                                     G_TYPE_STRING, message.c_str(), G_TYPE_NONE);
    g_object_unref(none);
  }
  if (result != nullptr) g_object_unref(result);
  jsc_context_clear_exception(context);
}

void refuse(PendingRead& read, const char* code, const std::string& message) {
  settleWith(read, nullptr, code, message);
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// On a worker thread: the whole file into the buffer, in reads as large as the kernel takes.
void fill(GTask* task, gpointer, gpointer data, GCancellable*) noexcept {
  auto* read = static_cast<PendingRead*>(data);
  uint64_t done = 0;
  while (done < read->size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(read->size - done, 1U << 30));
    const ssize_t got = ::pread(read->fd, read->data + done, want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      read->error = got == 0 ? ENODATA : errno;
      break;
    }
    done += static_cast<uint64_t>(got);
  }
  g_task_return_boolean(task, TRUE);
}

// Back on the page's thread with the buffer filled (or not).
void onFilled(GObject*, GAsyncResult* result, gpointer) noexcept {
  auto* read = static_cast<PendingRead*>(g_task_get_task_data(G_TASK(result)));
  if (read->error == 0) {
    settleWith(*read, read->buffer, nullptr, {});
  } else if (read->error == ENODATA) {
    refuse(*read, "unreadable", quoted(read->path) + " became shorter while it was read");
  } else {
    refuse(*read, "unreadable",
           quoted(read->path) + " cannot be read: " + std::strerror(read->error));
  }
}

void startFill(std::unique_ptr<PendingRead> read) {
  JSCContext* context = jsc_value_get_context(read->settle);
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, read->size);
  if (array == nullptr) {
    jsc_context_clear_exception(context);
    refuse(*read, "too-large",
           quoted(read->path) + " is too large for the page (" + std::to_string(read->size) +
               " bytes)");
    return;
  }
  read->buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  gsize length = 0;
  read->data = static_cast<uint8_t*>(jsc_value_array_buffer_get_data(read->buffer, &length));
  if (read->size == 0) {
    settleWith(*read, read->buffer, nullptr, {});
    return;
  }
  if (read->data == nullptr || length != read->size) {
    jsc_context_clear_exception(context);
    refuse(*read, "too-large", quoted(read->path) + " is too large for the page");
    return;
  }
  GTask* task = g_task_new(nullptr, nullptr, onFilled, nullptr);
  g_task_set_task_data(task, read.release(),
                       [](gpointer data) { delete static_cast<PendingRead*>(data); });
  g_task_run_in_thread(task, fill);
  g_object_unref(task);
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    refuse(*read, "unreadable",
           quoted(read->path) + " cannot be read: " + (error != nullptr ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  if (parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(file_read::kRefusalReply))) {
    const char* code = nullptr;
    const char* message = nullptr;
    g_variant_get(parameters, "(&s&s)", &code, &message);
    refuse(*read, code, message);
  } else if (parameters != nullptr &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE(file_read::kFileReply)) &&
             descriptors != nullptr && g_unix_fd_list_get_length(descriptors) == 1) {
    read->fd = g_unix_fd_list_get(descriptors, 0, nullptr);
    struct stat st {};
    if (read->fd < 0 || ::fstat(read->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      refuse(*read, "unreadable", quoted(read->path) + " cannot be read");
    } else {
      // The size now: the file may have changed since the shell opened it.
      read->size = static_cast<uint64_t>(st.st_size);
      startFill(std::move(read));
    }
  } else {
    refuse(*read, "unreadable", quoted(read->path) + " cannot be read");
  }
  g_object_unref(reply);
}

// The page function: (path, settle).
void onReadFile(JSCValue* path, JSCValue* settle, gpointer data) noexcept {
  if (!jsc_value_is_function(settle)) return;
  auto read = std::make_unique<PendingRead>();
  read->settle = JSC_VALUE(g_object_ref(settle));
  if (!jsc_value_is_string(path)) {
    refuse(*read, "not-found", "the path must be a string");
    return;
  }
  char* text = jsc_value_to_string(path);
  read->path = text;
  g_free(text);
  const guint64 pageId = *static_cast<guint64*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(gExtension, pageId);
  if (page == nullptr || !file_read::isGamePage(webkit_web_page_get_uri(page))) {
    refuse(*read, "outside", quoted(read->path) + " is outside the game folder");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(
      file_read::kMessageName, g_variant_new(file_read::kRequestType, read->path.c_str()));
  webkit_web_page_send_message_to_view(page, message, nullptr, onReply, read.release());
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame) || !file_read::isGamePage(webkit_frame_get_uri(frame)))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(
      context, "readFile", G_CALLBACK(onReadFile), new guint64(webkit_web_page_get_id(page)),
      [](gpointer data) { delete static_cast<guint64*>(data); }, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, file_read::kPageFunction,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

void installFileReads(WebKitWebExtension* extension) {
  gExtension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}

}  // namespace kavo::webext
