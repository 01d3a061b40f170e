// The answer to every request the web view makes for a game URL ("kavo://game/..."): the file it
// names inside the game root, whole (200) or one byte range of it (206), labelled with its content
// type, or a small plain-text 404. This is the platform-free core; the web-engine glue takes the
// SchemeResponse and hands its status, headers and body to the engine.
//
// A small body (at most kHeldBodyLimit bytes) is read here in one read and the file closed at
// once, so a burst of requests for small files holds no descriptors while the engine gets round
// to reading their bodies. A larger body is not read here: the response carries the open file and
// the slice of it to send, and the web-engine glue streams that slice in the pieces the engine
// asks for. A range of a huge file thus costs the bytes read and nothing else: no copy of the
// file, no mapping of all of it. The open file keeps the body readable after the file is deleted
// or another is renamed over it, and a file cut short while it is being read fails the body with
// an error (see SliceReader), never a crash and never a short body passed off as whole.
//
// The file is found by a GameFileFinder (which readFile shares): the root's symbolic links are
// resolved once, when the handler is made, and a requested file is opened at once, without a stat
// before, so answering a small file costs open, fstat, one read and close.
//
// Thread rules: the handler is immutable after construction and keeps no state between requests
// (every request reads its file again), so respond() may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/game_file_finder.h"
#include "content/open_file.h"

namespace kavo {

struct SchemeResponse {
  int status = 404;
  // Header names and values in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of a served file that is streamed: `length` bytes of `file` from `offset`. Null for
  // a 404 and for a body held in heldBody.
  std::shared_ptr<const OpenFile> file;
  int64_t offset = 0;
  // The body length in bytes, the value of "Content-Length", also for the 404.
  int64_t length = 0;
  // The body of a 404 ("Not found"), static text that lives for the process; empty otherwise.
  std::string_view staticBody;
  // The whole body of a small served file, read when it was answered (file is then null).
  std::string heldBody;
};

class GameSchemeHandler {
 public:
  // The largest body that is read when answering instead of streamed from the open file.
  static constexpr int64_t kHeldBodyLimit = 64 * 1024;

  explicit GameSchemeHandler(std::string root);

  const std::string& root() const { return finder_.root(); }

  // How the handler finds a request's file; readFile shares it, so both refuse alike.
  const GameFileFinder& finder() const { return finder_; }

  // Answers one request. `url` is the request's URL and `rangeHeader` the value of its "Range"
  // header; either may be null. Nothing means the request had no URL: the caller fails the task
  // with a bad-URL error and sends nothing else. Every other request gets a response: 200 with the
  // whole file, 206 with the first satisfiable range, or 404 when the URL resolves to no readable
  // file. A 404 also writes "[native] 404 <url>" to stdout when KAVO_DEBUG is exactly "1" now,
  // after "[native] could not read <path>: <reason>" when the file is there but could not be
  // opened (a folder of file descriptors used up, no permission, not a regular file).
  std::optional<SchemeResponse> respond(const char* url, const char* rangeHeader) const;

 private:
  GameFileFinder finder_;
};

// Reads the whole body of `response` into `out` (replacing what was there). False when the file
// ended early or could not be read; `out` then holds the bytes read before that.
bool readBody(const SchemeResponse& response, std::string& out);

}  // namespace kavo
