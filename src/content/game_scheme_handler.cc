#include "content/game_scheme_handler.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "content/game_files.h"
#include "content/slice_reader.h"
#include "util/file_system.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {
namespace {

constexpr std::string_view kNotFoundBody = "Not found";

// The reason why a file that resolve() found could not be opened, or nothing.
struct OpenFailure {
  const std::string* path = nullptr;
  int error = 0;
};

SchemeResponse notFound(std::string_view url, OpenFailure failure = {}) {
  // The switch is read afresh for every 404 so that it can be flipped in a running process.
  if (sys::envFlag("KAVO_DEBUG")) {
    if (failure.path != nullptr) {
      logLine(
          "could not read " + *failure.path + ": " +
          (failure.error == EINVAL ? std::string("not a regular file") : errorText(failure.error)));
    }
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

GameSchemeHandler::GameSchemeHandler(std::string root) : finder_(std::move(root)) {}

std::optional<SchemeResponse> GameSchemeHandler::respond(const char* url,
                                                         const char* rangeHeader) const {
  if (url == nullptr) return std::nullopt;
  GameFileFinder::Result found = finder_.find(url, GameFileFinder::Folders::kServeIndexPage);
  if (!found.file) {
    // A file that exists but cannot be read is answered as missing, its reason logged in debug
    // mode.
    if (found.miss == GameFileFinder::Miss::kUnreadable) {
      return notFound(url, {&found.path, found.error});
    }
    return notFound(url);
  }
  std::shared_ptr<const OpenFile> file = std::move(found.file);
  const std::string* path = &found.path;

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
  }

  // Labelled by the served file, so a folder answered with its index page is HTML.
  response.headers.emplace_back("Content-Type",
                                GameFiles::mimeType(GameFiles::pathExtension(*path)));
  response.headers.emplace_back("Content-Length", std::to_string(response.length));
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");

  if (response.length <= kHeldBodyLimit) {
    // One read now, and the descriptor is closed before the engine even asks for the body. A
    // read that comes up short (the file shrank since it was measured) leaves the body to the
    // stream, which reports the cut.
    response.heldBody.resize(static_cast<size_t>(response.length));
    if (response.length == 0 || file->readAt(response.heldBody.data(), response.heldBody.size(),
                                             response.offset) == response.length) {
      return response;
    }
    response.heldBody.clear();
  } else if (!range) {
    // The whole file is about to be read front to back: let the kernel read ahead further.
    file->adviseSequential();
  }
  response.file = std::move(file);
  return response;
}

bool readBody(const SchemeResponse& response, std::string& out) {
  if (!response.file) {
    if (response.heldBody.empty()) {
      out.assign(response.staticBody);
    } else {
      out.assign(response.heldBody);
    }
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
