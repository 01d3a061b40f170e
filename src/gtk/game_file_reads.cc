/*
 * Turns a web view's user message into a reply that carries either an open file's descriptor or a
 * refusal with a code and a text. The handler passes a message of its own name through checks in a
 * fixed order: the parameters' type, the page's address, the finder's lookup, then the descriptor
 * list. The first check that fails sends its refusal and ends the work. The finder is shared with
 * the signal connection, which keeps it alive until the handler goes.
 */
#include "gtk/game_file_reads.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <string>
#include <utility>

#include "content/game_file_finder.h"
#include "content/game_files.h"
#include "gtk/glib_main_loop.h"
#include "gtk/gobject_ptr.h"
#include "gtk/webext/file_read_protocol.h"

namespace kavo {

namespace {

using FinderRef = std::shared_ptr<const GameFileFinder>;

// Runs when the signal closure is finalized, and drops only this connection's share of the finder.
void releaseFinder(gpointer data, GClosure*) noexcept { delete static_cast<FinderRef*>(data); }

void replyRefusal(WebKitUserMessage* message, const ReadRefusal& refusal) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(file_read::kMessageName,
                                       g_variant_new(file_read::kRefusalReply, refusal.code.c_str(),
                                                     refusal.message.c_str())));
}

void answer(WebKitWebView* view, WebKitUserMessage* message, const GameFileFinder& finder) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // This must come before g_variant_get, which requires a value that matches its format string.
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(file_read::kRequestType))) {
    replyRefusal(message, describeReadMiss(GameFileFinder::Miss::kNotFound, "", 0));
    return;
  }
  const char* path = nullptr;
  // "&s" borrows the text from the message's parameters, so `path` is not freed here.
  g_variant_get(parameters, "(&s)", &path);
  if (!file_read::isGamePage(webkit_web_view_get_uri(view))) {
    replyRefusal(message, describeReadMiss(GameFileFinder::Miss::kOutside, path, 0));
    return;
  }
  const GameFileFinder::Result found =
      finder.find(GameFiles::urlForPath(path), GameFileFinder::Folders::kRefuse);
  if (!found.file) {
    replyRefusal(message, describeReadMiss(found.miss, path, found.error));
    return;
  }
  // The list holds a duplicate of the descriptor, which WebKit passes on and closes with the
  // message; the shell's copy closes when `found` goes.
  GObjectPtr<GUnixFDList> descriptors = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
  GError* error = nullptr;
  if (g_unix_fd_list_append(descriptors.get(), found.file->descriptor(), &error) < 0) {
    // A GError holds no errno, so its domain picks one: G_IO_ERROR gives EMFILE, while another
    // domain or no error gives EIO.
    const int code = error != nullptr && error->domain == G_IO_ERROR ? EMFILE : EIO;
    g_clear_error(&error);
    replyRefusal(message, describeReadMiss(GameFileFinder::Miss::kUnreadable, path, code));
    return;
  }
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new_with_fd_list(
          file_read::kMessageName, g_variant_new(file_read::kFileReply), descriptors.get()));
}

gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), file_read::kMessageName) != 0) {
    return FALSE;  // someone else's
  }
  const FinderRef& finder = *static_cast<FinderRef*>(data);
  bool answered = false;
  callGuarded("game file read", [&] {
    answer(view, message, *finder);
    // Reached after refusals too; only an exception, which callGuarded swallows, leaves this
    // false.
    answered = true;
  });
  // An ask left without a reply would keep the page's promise pending forever.
  if (!answered) {
    replyRefusal(message, describeReadMiss(GameFileFinder::Miss::kUnreadable, "", EIO));
  }
  return TRUE;
}

}  // namespace

void serveGameFileReads(WebKitWebView* view, std::shared_ptr<const GameFileFinder> finder) {
  // Signal data is a plain pointer, so the shared_ptr itself lives on the heap.
  g_signal_connect_data(view, "user-message-received", G_CALLBACK(onUserMessage),
                        new FinderRef(std::move(finder)), releaseFinder, GConnectFlags{});
}

}  // namespace kavo
