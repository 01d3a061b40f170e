// The update image download on libsoup 3: a session of its own whose I/O time-out (the longest
// wait for connecting, the handshake or the next data) is the request's idle time-out, never a
// limit on the whole download; only the request's headers (libsoup adds Host and Connection), no
// content decoder (so no Accept-Encoding: the bytes written are the bytes served), no cookies, no
// cache. The body is read in chunks and written straight into the destination file, which is
// created with O_EXCL and mode 0600; a status outside 200-299 ends the download before any byte
// is written.
//
// Test hook (builds with KAVO_TEST_HOOKS only): KAVO_TEST_UPDATE_CA_FILE=PATH, as for the feed
// client, makes that PEM file the session's only trusted roots; a line on standard error says so.
//
// Thread rules: main thread only; progress and the end come on later turns of the main loop.
#pragma once

#include <cstdint>
#include <map>

#include "desktop/update_downloader.h"
#include "gtk/gobject_ptr.h"

typedef struct _SoupSession SoupSession;

namespace kavo {

class SoupUpdateDownloader final : public UpdateDownloader {
 public:
  SoupUpdateDownloader() = default;
  ~SoupUpdateDownloader() override;
  SoupUpdateDownloader(const SoupUpdateDownloader&) = delete;
  SoupUpdateDownloader& operator=(const SoupUpdateDownloader&) = delete;

  uint64_t start(const DownloadRequest& request, Progress progress, Done done) override;
  void cancel(uint64_t id) override;

  struct Transfer;
  // Drops a finished download from the running ones.
  void forget(uint64_t id) { running_.erase(id); }

 private:
  uint64_t count_ = 0;
  std::map<uint64_t, Transfer*> running_;
};

}  // namespace kavo
