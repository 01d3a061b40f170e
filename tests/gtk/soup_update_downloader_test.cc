// The update image download on libsoup against a libsoup server on loopback: the body lands in
// the file byte for byte with only the User-Agent sent, a failing status writes nothing, an
// existing file is never overwritten, and a cancelled download never answers.
#include "gtk/soup_update_downloader.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk/glib_main_loop.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Filled by the handler and read by the tests. The fixture owns it and the server gets a bare
// pointer.
struct Served {
  std::string body;
  std::vector<std::string> headerNames;  // of the last request, lower case
};

// Serves the image under one path and a 404 under others. The header names are cleared first, so
// they describe a single request and don't pile up.
void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* served = static_cast<Served*>(data);
  served->headerNames.clear();
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char*, gpointer names) {
        // g_ascii_strdown allocates; push_back makes a string of its own, after which the lowered
        // copy can be freed.
        gchar* lower = g_ascii_strdown(name, -1);
        static_cast<std::vector<std::string>*>(names)->push_back(lower);
        g_free(lower);
      },
      &served->headerNames);
  if (std::string(path) != "/image.tar.xz") {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not here", 8);
    return;
  }
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                   served->body.data(), served->body.size());
}

class SoupUpdateDownloaderTest : public ::testing::Test {
 protected:
  // The order matters: the body is complete before the server can serve it, the handler is in
  // place before listening starts, and the URL is read once the system has chosen the port (0 asks
  // for a free one).
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-download-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // 3145735 bytes that run through all 256 byte values in turn, so text conversion, a lost piece
    // or a swapped one would change the file.
    for (size_t i = 0; i < 3 * 1024 * 1024 + 7; ++i) served_.body += static_cast<char>(i * 31);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, handle, &served_, nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    // Kept without a trailing slash, since download() appends a path that begins with one.
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }
  void TearDown() override {
    // Released before served_ is destroyed, because the handler keeps a pointer to it.
    g_object_unref(server_);
    fs::remove_all(dir_);
  }

  // `result` stays empty when no answer came, which is what the cancel test looks for; `calls`
  // would reveal a second answer.
  struct Outcome {
    std::optional<DownloadResult> result;
    std::vector<std::pair<int64_t, int64_t>> progress;
    int calls = 0;
  };

  // Starts a download of `path` from the test server into `dest` and turns the main loop until the
  // answer came, for at most 300 turns of 50 ms, about 15 s. With `cancelAtFirst`, the first
  // progress report cancels it.
  Outcome download(const std::string& path, const std::string& dest, bool cancelAtFirst = false) {
    Outcome out;
    DownloadRequest request;
    request.url = base_ + path;
    request.headers = {{"User-Agent", "Tollwick-kavo/1.0.0 (Mac)"}};
    request.destination = dest;
    // The progress callback reads the id through a reference, so it sees the value assigned after
    // start() returns.
    uint64_t id = 0;
    id = client_.start(
        request,
        [&](int64_t written, int64_t expected) {
          out.progress.emplace_back(written, expected);
          if (cancelAtFirst) client_.cancel(id);
        },
        [&](DownloadResult r) {
          out.result = std::move(r);
          ++out.calls;
        });
    EXPECT_FALSE(out.result) << "answered inside start()";
    for (int i = 0; i < 300 && !out.result; ++i) {
      loop_.runFor(50ms);
      // Without an answer to end the loop, a cancelled download is watched for 22 turns, about 1.1
      // s, in which late reports or an answer would still be recorded.
      if (cancelAtFirst && !out.progress.empty() && i > 20) break;
    }
    loop_.runFor(50ms);
    return out;
  }

  std::string dir_;
  std::string base_;
  Served served_;
  SoupServer* server_ = nullptr;
  GLibMainLoop loop_;
  SoupUpdateDownloader client_;
};

TEST_F(SoupUpdateDownloaderTest, TheBodyLandsInAPrivateFileWithOnlyTheUserAgentSent) {
  const std::string dest = dir_ + "/twupdate.tar.xz";
  const Outcome out = download("/image.tar.xz", dest);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.result->error, "");
  EXPECT_EQ(out.result->httpStatus, 200);
  const auto size = static_cast<int64_t>(served_.body.size());
  // The count in the answer has to agree with the body served, and the file is then read back and
  // compared by itself.
  EXPECT_EQ(out.result->bytesWritten, size);
  std::ifstream in(dest, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == served_.body);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // 0600 once the file type bits are masked off: other users can't read the image or change it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_GT(out.progress.size(), 1u);
  // The last report has both numbers equal to the full size, so the expected size was known and
  // progress reaches the end.
  EXPECT_EQ(out.progress.back(), std::make_pair(size, size));
  for (size_t i = 1; i < out.progress.size(); ++i) {
    EXPECT_GT(out.progress[i].first, out.progress[i - 1].first);
  }
  // No content decoder, no cookies: no Accept-Encoding, no Cookie.
  std::vector<std::string> names = served_.headerNames;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "user-agent"}));
}

TEST_F(SoupUpdateDownloaderTest, AFailingStatusWritesNothing) {
  const std::string dest = dir_ + "/missing.tar.xz";
  const Outcome out = download("/missing.tar.xz", dest);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->httpStatus, 404);
  // The error text stays empty because the server did answer; the status alone tells that there is
  // no image.
  EXPECT_EQ(out.result->error, "");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(out.progress.empty());
}

TEST_F(SoupUpdateDownloaderTest, AnExistingFileIsNeverOverwritten) {
  const std::string dest = dir_ + "/taken.tar.xz";
  // The file exists, closed and with its content, before the download starts.
  std::ofstream(dest) << "mine";
  const Outcome out = download("/image.tar.xz", dest);
  ASSERT_TRUE(out.result);
  // The server would answer 200 here, so the error comes from the destination being taken.
  EXPECT_NE(out.result->error, "");
  std::ifstream in(dest);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "mine");
}

TEST_F(SoupUpdateDownloaderTest, ACancelledDownloadStopsAndNeverAnswers) {
  const Outcome out = download("/image.tar.xz", dir_ + "/cancelled.tar.xz", true);
  // Exactly one report: the one that cancelled. More would mean the body was still being read.
  EXPECT_EQ(out.progress.size(), 1u);
  EXPECT_FALSE(out.result);
}

}  // namespace
}  // namespace kavo
