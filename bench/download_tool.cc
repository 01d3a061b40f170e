// The update download by itself, for bench/download_vs_curl.py: downloads URL into DEST with the
// program's libsoup client on a GLib main loop (into a file, with a progress callback and the idle
// time-out, as the updater has), then prints the bytes written. Exit status 1 on any failure.
#include <glib.h>

#include <cstdio>
#include <string>

#include "gtk/soup_http_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL DEST\n", argv[0]);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  kavo::SoupHttpClient client;
  kavo::HttpRequest request;
  request.method = "GET";
  request.url = argv[1];
  request.saveTo = argv[2];
  request.service = kavo::HttpService::kUpdates;
  request.timeouts.idle = std::chrono::seconds(60);
  request.headers = {{"User-Agent", "Tollwick-kavo/bench (Mac)"}};
  int status = 1;
  int64_t last = 0;
  client.send(
      request, [&last](int64_t written, int64_t) { last = written; },
      [&](kavo::HttpResult result) {
        if (result.failure == kavo::HttpFailure::kNone && result.status == 200) {
          std::printf("%lld\n", static_cast<long long>(result.received));
          status = 0;
        } else {
          std::fprintf(stderr, "failed: %s (status %d)\n", result.error.c_str(), result.status);
        }
        g_main_loop_quit(loop);
      });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return status;
}
