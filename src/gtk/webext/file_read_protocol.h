// The user messages of KavoNative.readFile between the web process extension
// (web_process_extension.cc) and the shell's process (gtk/game_file_reads.h). The page's web
// process asks with a message to its view; the shell answers in the reply. Plain constants and
// one check, so that both sides, built apart, agree.
#pragma once

#include <glib.h>

#include <string_view>

namespace kavo::file_read {

// Whether `uri` is one of the game's own pages, the only ones that may read its files.
inline bool isGamePage(const char* uri) {
  constexpr std::string_view kGamePages = "kavo://game/";
  return uri != nullptr && g_ascii_strncasecmp(uri, kGamePages.data(), kGamePages.size()) == 0;
}

// The request, from the page to its view: parameters "(s)", the path as the page gave it.
// The reply has the same name and one of two shapes:
// - kFileReply "()": one read-only descriptor of the file in the message's descriptor list (the
//   web process takes its size from the descriptor, as it is when read);
// - kRefusalReply "(ss)": a code ("not-found", "outside", "folder", "unreadable") and a sentence
//   for the page's maker.
inline constexpr char kMessageName[] = "kavo.readFile";
inline constexpr char kRequestType[] = "(s)";
inline constexpr char kFileReply[] = "()";
inline constexpr char kRefusalReply[] = "(ss)";

// Where the extension leaves its function for the bootstrap script, which takes it away before
// any page script runs (bridge/bootstrap.js).
inline constexpr char kPageFunction[] = "__kavoReadFile";

}  // namespace kavo::file_read
