#include "content/game_scheme_handler.h"

#include <cstdint>
#include <string_view>

#include "content/game_files.h"
#include "content/slice_reader.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {
namespace {

constexpr std::string_view kNotFoundBody = "Not found";

SchemeResponse notFound(std::string_view url) {
  // The switch is read afresh for every 404 so that it can be flipped in a running process.
  if (sys::envFlag("KAVO_DEBUG")) {
    logLine(std::string("404 ").append(url));
  }
  SchemeResponse response;
  response.status = 404;
  response.headers = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Content-Length", std::to_string(kNotFoundBody.size())},
      {"Cache-Control", "no-cache"},
      {"Access-Control-Allow-Origin", "*"},
  };
  response.staticBody = kNotFoundBody;
  response.length = static_cast<int64_t>(kNotFoundBody.size());
  return response;
}

}  // namespace

GameSchemeHandler::GameSchemeHandler(std::string root) : root_(std::move(root)) {}

std::optional<SchemeResponse> GameSchemeHandler::respond(const char* url,
                                                         const char* rangeHeader) const {
  if (url == nullptr) return std::nullopt;
  const std::optional<std::string> path = GameFiles::resolve(url, root_);
  if (!path) return notFound(url);
  // A file that exists but cannot be read is answered like a missing one; the error is dropped.
  std::shared_ptr<const OpenFile> file = OpenFile::open(*path);
  if (!file) return notFound(url);

  SchemeResponse response;
  response.status = 200;
  response.headers.reserve(6);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  const int64_t size = file->size();
  response.length = size;

  // An unusable, unsatisfiable or multi-part range is not an error: the whole file, or its first
  // range, is sent instead.
  const auto range =
      rangeHeader != nullptr ? GameFiles::parseRange(rangeHeader, size) : std::nullopt;
  if (range) {
    response.status = 206;
    response.offset = range->lower;
    response.length = range->upper - range->lower;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->lower) + "-" +
                                                       std::to_string(range->upper - 1) + "/" +
                                                       std::to_string(size));
  } else if (size > 0) {
    // The whole file is about to be read front to back: let the kernel read ahead further.
    file->adviseSequential();
  }

  // Labelled by the served file, so a folder answered with its index page is HTML.
  response.headers.emplace_back("Content-Type",
                                GameFiles::mimeType(GameFiles::pathExtension(*path)));
  response.headers.emplace_back("Content-Length", std::to_string(response.length));
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.file = std::move(file);
  return response;
}

bool readBody(const SchemeResponse& response, std::string& out) {
  if (!response.file) {
    out.assign(response.staticBody);
    return true;
  }
  out.resize(static_cast<size_t>(response.length));
  SliceReader reader(response.file, response.offset, response.length);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = reader.read(out.data() + done, out.size() - done);
    if (n <= 0) {
      out.resize(done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kavo
