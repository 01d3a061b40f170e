// A downloader for tests: each download waits in `downloads` until the test reports progress or
// its end. Writing the body into the destination file is up to the test (write()).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/update_downloader.h"

namespace kavo {

class FakeUpdateDownloader : public UpdateDownloader {
 public:
  struct Download {
    uint64_t id = 0;
    DownloadRequest request;
    Progress progress;
    Done done;
    bool cancelled = false;
    bool ended = false;
    int64_t written = 0;
  };

  uint64_t start(const DownloadRequest& request, Progress progress, Done done) override {
    downloads.push_back(Download{++count_, request, std::move(progress), std::move(done)});
    return count_;
  }
  void cancel(uint64_t id) override {
    for (auto& d : downloads) {
      if (d.id == id && !d.ended) d.cancelled = true;
    }
  }

  Download& last() { return downloads.back(); }
  bool running() const {
    return !downloads.empty() && !downloads.back().cancelled && !downloads.back().ended;
  }

  // Appends `bytes` to the last download's file and reports the progress, as the real client does
  // after each chunk. False when that download no longer runs.
  bool write(const std::string& bytes, int64_t expected = 0) {
    if (!running()) return false;
    Download& d = downloads.back();
    std::ofstream(d.request.destination, std::ios::binary | std::ios::app) << bytes;
    d.written += static_cast<int64_t>(bytes.size());
    d.progress(d.written, expected);
    return true;
  }
  // Ends the last download with `status` (and `error` as a transport failure when not empty).
  bool finish(std::optional<int> status = 200, std::string error = {}) {
    if (!running()) return false;
    Download& d = downloads.back();
    d.ended = true;
    DownloadResult result{std::move(error), status, d.written};
    auto done = std::move(d.done);
    done(std::move(result));
    return true;
  }

  std::vector<Download> downloads;

 private:
  uint64_t count_ = 0;
};

}  // namespace kavo
