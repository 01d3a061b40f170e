// The update download by itself, for bench/download_vs_curl.py: downloads URL into DEST with the
// program's libsoup downloader on a GLib main loop (with a progress callback, as the updater
// has), then prints the bytes written. Exit status 1 on any failure.
#include <glib.h>

#include <cstdio>
#include <string>

#include "gtk/soup_update_downloader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL DEST\n", argv[0]);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  kavo::SoupUpdateDownloader downloader;
  kavo::DownloadRequest request;
  request.url = argv[1];
  request.destination = argv[2];
  request.headers = {{"User-Agent", "Tollwick-kavo/bench (Mac)"}};
  int status = 1;
  int64_t last = 0;
  downloader.start(
      request, [&last](int64_t written, int64_t) { last = written; },
      [&](kavo::DownloadResult result) {
        if (result.error.empty() && result.httpStatus && *result.httpStatus == 200) {
          std::printf("%lld\n", static_cast<long long>(result.bytesWritten));
          status = 0;
        } else {
          std::fprintf(stderr, "failed: %s (status %d)\n", result.error.c_str(),
                       result.httpStatus.value_or(0));
        }
        g_main_loop_quit(loop);
      });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return status;
}
