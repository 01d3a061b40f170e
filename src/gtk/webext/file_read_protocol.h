// The user messages of KavoNative.readFile between the web process extension
// (web_process_extension.cc) and the shell's process (gtk/game_file_reads.h). The page's web
// process asks with a message to its view; the shell answers in the reply. Plain constants, so
// that both sides, built apart, agree.
#pragma once

namespace kavo::file_read {

// The request, from the page to its view: parameters "(s)", the path as the page gave it.
// The reply has the same name and one of two shapes:
// - kFileReply "(t)": the file's size when it was opened, and one read-only descriptor of it in
//   the message's descriptor list;
// - kRefusalReply "(ss)": a code ("not-found", "outside", "folder", "unreadable") and a sentence
//   for the page's maker.
inline constexpr char kMessageName[] = "kavo.readFile";
inline constexpr char kRequestType[] = "(s)";
inline constexpr char kFileReply[] = "(t)";
inline constexpr char kRefusalReply[] = "(ss)";

// Where the extension leaves its function for the bootstrap script, which takes it away before
// any page script runs (bridge/bootstrap.js).
inline constexpr char kPageFunction[] = "__kavoReadFile";

}  // namespace kavo::file_read
