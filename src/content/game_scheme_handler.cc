#include "content/game_scheme_handler.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "content/game_files.h"
#include "util/system.h"

namespace kavo {
namespace {

constexpr std::string_view kNotFoundBody = "Not found";

SchemeResponse notFound(std::string_view url) {
  // The switch is read afresh for every 404 so that it can be flipped in a running process.
  if (sys::envFlag("KAVO_DEBUG")) {
    std::string line = "[native] 404 ";
    line.append(url);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  SchemeResponse response;
  response.status = 404;
  response.headers = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Content-Length", std::to_string(kNotFoundBody.size())},
      {"Cache-Control", "no-cache"},
      {"Access-Control-Allow-Origin", "*"},
  };
  response.body = kNotFoundBody;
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
  std::shared_ptr<const MappedFile> file = MappedFile::open(*path);
  if (!file) return notFound(url);

  SchemeResponse response;
  response.status = 200;
  response.headers.reserve(6);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.body = file->bytes();

  // An unusable, unsatisfiable or multi-part range is not an error: the whole file, or its first
  // range, is sent instead.
  if (rangeHeader != nullptr) {
    const auto size = static_cast<int64_t>(file->size());
    if (const auto range = GameFiles::parseRange(rangeHeader, size)) {
      response.status = 206;
      response.body = response.body.substr(static_cast<size_t>(range->lower),
                                           static_cast<size_t>(range->upper - range->lower));
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->lower) + "-" +
                                                         std::to_string(range->upper - 1) + "/" +
                                                         std::to_string(size));
    }
  }

  // Labelled by the served file, so a folder answered with its index page is HTML.
  response.headers.emplace_back("Content-Type",
                                GameFiles::mimeType(GameFiles::pathExtension(*path)));
  response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.file = std::move(file);
  return response;
}

}  // namespace kavo
