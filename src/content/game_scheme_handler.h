// The answer to every request the web view makes for a game URL ("kavo://game/..."): the file it
// names inside the game root, whole (200) or one byte range of it (206), labelled with its content
// type, or a small plain-text 404. This is the platform-free core; the web-engine glue takes the
// SchemeResponse and hands its status, headers and body to the engine.
//
// The body is never copied: it is a view into a shared read-only map of the file, and the response
// holds a reference to that map, so the glue keeps the map alive for as long as the engine reads
// the body and a 1 MiB range of a 1 GiB file costs about a 1 MiB read.
//
// Thread rules: the handler is immutable after construction and keeps no state between requests
// (every request reads its file again), so respond() may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/mapped_file.h"

namespace kavo {

struct SchemeResponse {
  int status = 404;
  // Header names and values in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Keeps the map alive while the engine reads `body`; null for a 404.
  std::shared_ptr<const MappedFile> file;
  // The bytes to send: a slice of `file`, or the static text "Not found".
  std::string_view body;
};

class GameSchemeHandler {
 public:
  explicit GameSchemeHandler(std::string root);

  const std::string& root() const { return root_; }

  // Answers one request. `url` is the request's URL and `rangeHeader` the value of its "Range"
  // header; either may be null. Nothing means the request had no URL: the caller fails the task
  // with a bad-URL error and sends nothing else. Every other request gets a response: 200 with the
  // whole file, 206 with the first satisfiable range, or 404 when the URL resolves to no readable
  // file. A 404 also writes "[native] 404 <url>" to stdout when KAVO_DEBUG is exactly "1" now.
  std::optional<SchemeResponse> respond(const char* url, const char* rangeHeader) const;

 private:
  std::string root_;
};

}  // namespace kavo
