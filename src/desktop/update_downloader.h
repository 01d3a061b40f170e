// How the updater downloads an update image: one GET streamed straight into a file, reporting the
// bytes written as they arrive, answered once on the main loop with how it ended. The real client
// is libsoup 3 (gtk/soup_update_downloader.h): a session of its own whose time-out counts
// only while no data arrives (never the whole download), the given headers only, no content
// decoder, no cookies, no cache. FakeUpdateDownloader (tests) records requests and lets the test
// report progress and the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavo {

struct DownloadRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly these, in order
  std::chrono::seconds idleTimeout{60};  // longest wait for the next data, not for the whole body
  // The file the body goes to; created afresh (mode 0600), never overwriting an existing one.
  std::string destination;
};

struct DownloadResult {
  // The platform's description of a transport failure (refused connection, TLS failure, time-out,
  // a file that cannot be written); empty when the transfer ended normally.
  std::string error;
  // The HTTP status, when a response arrived. A status outside 200-299 ends the download before
  // any body byte is written.
  std::optional<int> httpStatus;
  int64_t bytesWritten = 0;
};

class UpdateDownloader {
 public:
  using Progress = std::function<void(int64_t written, int64_t expected)>;
  using Done = std::function<void(DownloadResult)>;

  virtual ~UpdateDownloader() = default;
  // Starts the download and returns its number at once. `progress` runs on the main loop after
  // each chunk written, with the bytes written so far and the size the server announced (0 when
  // it announced none); `done` runs exactly once, on a later turn of the main loop, unless the
  // download is cancelled first. The destination file stays where it is in every outcome.
  virtual uint64_t start(const DownloadRequest& request, Progress progress, Done done) = 0;
  // Stops download `id` at once: no more progress, `done` is never called, the file is closed.
  // Nothing when it already ended.
  virtual void cancel(uint64_t id) = 0;
};

}  // namespace kavo
