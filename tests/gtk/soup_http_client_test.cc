// The one HTTP client against file: URLs (read through GIO) and a libsoup server on loopback, in
// each of its modes: a body in memory with its cap, a body streamed into a private file with
// progress, a failing status that makes no file, a file that is never overwritten, cancelling,
// and both time-outs. HTTPS and the test hooks are covered end to end (tests/e2e).
#include "gtk/soup_http_client.h"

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

// Shared by the fixture and the server handler: the tests read what the handler last wrote. The
// server holds a bare pointer to it, so it has to outlive the server.
struct Served {
  std::string body;
  // The headers of the last request, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers by path: "/stall" is held open, "/image.tar.xz" gets the whole body with 200, and other
// paths get a short 404. The headers are recorded before the path is looked at, so they are there
// even for a request that gets no answer.
void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* served = static_cast<Served*>(data);
  served->headers.clear();
  // The callback is a plain C function pointer, so the lambda can't capture; the vector to fill
  // travels as the user data argument instead.
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer headers) {
        // Header names are case-insensitive in HTTP, so they are lowered to compare by plain
        // equality. The lowered copy belongs to the caller and is freed once the vector holds its
        // own string.
        gchar* lower = g_ascii_strdown(name, -1);
        static_cast<decltype(Served::headers)*>(headers)->emplace_back(lower, value);
        g_free(lower);
      },
      &served->headers);
  const std::string p = path;
  if (p == "/stall") {
    // Pausing keeps the connection open with no status or body sent, so the client ends such a
    // request by a time-out or a cancel.
    soup_server_message_pause(msg);  // never answered
    return;
  }
  if (p != "/image.tar.xz") {
    soup_server_message_set_status(msg, 404, nullptr);
    // The 8 is the length of "not here" without its terminating zero. SOUP_MEMORY_COPY makes
    // libsoup keep its own copy.
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not here", 8);
    return;
  }
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                   served->body.data(), served->body.size());
}

class SoupHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kavo-http-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // 3145735 bytes, so the body spans many reads, with 7 bytes over to leave a last piece that is
    // no round size. 31 is odd, so i * 31 cut to a byte takes all 256 values before it repeats: 0,
    // 31, 62 and so on, with i = 9 giving 279 - 256 = 23. Lost or shifted bytes then show in a
    // comparison.
    for (size_t i = 0; i < 3 * 1024 * 1024 + 7; ++i) served_.body += static_cast<char>(i * 31);
    server_ = soup_server_new(nullptr, nullptr);
    // A null path makes this the default handler, which gets requests for paths of all kinds.
    soup_server_add_handler(server_, nullptr, handle, &served_, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, so test runs side by side don't collide. The port
    // is known only after listening, which is why the URL is read back from the server below.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    // Trailing slashes are cut off afterwards, because the tests append paths that start with one;
    // "//image.tar.xz" would not match the handler's path.
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }
  // The server goes first, while served_, which its handler points to, still exists; the fixture's
  // members are destroyed after TearDown.
  void TearDown() override {
    g_object_unref(server_);
    fs::remove_all(dir_);
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the URL is handed out. Opening truncates, so a name can be used again with shorter
    // content.
    std::ofstream(path, std::ios::binary) << content;
    return "file://" + path;
  }

  struct Outcome {
    std::optional<HttpResult> result;
    std::vector<std::pair<int64_t, int64_t>> progress;
    // Counts the answers, since a second one would overwrite `result` unseen.
    int calls = 0;
  };

  // Sends `request` and turns the main loop until the answer came (or 20 s passed); with
  // `cancelAtFirst`, the first progress report cancels the request.
  Outcome run(const HttpRequest& request, bool cancelAtFirst = false) {
    Outcome out;
    // Captured by reference because the progress callback needs the id that send() has yet to
    // return. That works as long as callbacks come from the main loop and not from inside send().
    uint64_t id = 0;
    id = client_.send(
        request,
        [&](int64_t received, int64_t expected) {
          out.progress.emplace_back(received, expected);
          if (cancelAtFirst) client_.cancel(id);
        },
        [&](HttpResult r) {
          out.result = std::move(r);
          ++out.calls;
        });
    EXPECT_FALSE(out.result) << "answered inside send()";
    for (int i = 0; i < 400 && !out.result; ++i) {
      loop_.runFor(50ms);
      // A cancelled request brings no answer to wait for, so the loop ends once i reaches 21,
      // after 22 turns of 50 ms. That second or so gives a stray answer or a further progress
      // report time to show up.
      if (cancelAtFirst && !out.progress.empty() && i > 20) break;
    }
    // One more turn after the answer, so that a second one would be counted.
    loop_.runFor(50ms);
    // At most one and not exactly one, because a cancelled request has none.
    EXPECT_LE(out.calls, 1);
    return out;
  }

  // A GET of `url` with the body in memory, at most `limit` bytes of it.
  static HttpRequest inMemory(const std::string& url, size_t limit = 1024) {
    HttpRequest request;
    request.url = url;
    request.service = HttpService::kUpdates;
    request.headers = {{"User-Agent", "Tollwick-kavo/1.0.0 (Mac)"}, {"Accept", "application/json"}};
    // The idle time-out comes first, then the one for the whole request.
    request.timeouts = {15s, 15s};
    request.bodyLimit = limit;
    return request;
  }
  // A GET of `url` with the body streamed into `dest`.
  static HttpRequest toFile(const std::string& url, const std::string& dest) {
    HttpRequest request;
    request.url = url;
    request.service = HttpService::kUpdates;
    // No Accept header here, so the file test can expect the User-Agent as the one header that the
    // request adds.
    request.headers = {{"User-Agent", "Tollwick-kavo/1.0.0 (Mac)"}};
    request.timeouts.idle = 60s;
    request.saveTo = dest;
    return request;
  }

  // Sorted, so the order on the wire doesn't matter. Repeated names are kept, so a header sent
  // twice would fail the comparison.
  std::vector<std::string> headerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : served_.headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string base_;
  Served served_;
  SoupServer* server_ = nullptr;
  GLibMainLoop loop_;
  // Declared after the loop and so destroyed before it.
  SoupHttpClient client_;
};

// ---- Memory ------------------------------------------------------------------------------------

TEST_F(SoupHttpClientTest, AFileUrlIsReadWithoutAStatus) {
  const std::string doc = R"({"version":"1.5.0"})";
  const Outcome out = run(inMemory(file("kavo.json", doc)));
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.result->failure, HttpFailure::kNone);
  EXPECT_EQ(out.result->error, "");
  // A file has no HTTP status; 0 stands for none.
  EXPECT_EQ(out.result->status, 0);
  EXPECT_EQ(out.result->body, doc);
  EXPECT_FALSE(out.result->oversized);
}

TEST_F(SoupHttpClientTest, ReadingStopsAtTheLimit) {
  struct Case {
    size_t size;
    bool oversized;
  };
  // Exactly at the limit is whole; one byte more is not; far more costs no more than the limit.
  for (const Case c :
       {Case{1000, false}, Case{1024, false}, Case{1025, true}, Case{300000, true}}) {
    SCOPED_TRACE(c.size);
    const Outcome out = run(inMemory(file("big.json", std::string(c.size, 'x')), 1024));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->error, "");
    EXPECT_EQ(out.result->failure, HttpFailure::kNone);
    ASSERT_TRUE(out.result->body);
    // A body of 1000 bytes comes back whole; 1025 and 300000 both come back as 1024 bytes, and the
    // oversized flag tells them from a body of exactly 1024.
    EXPECT_EQ(out.result->body->size(), std::min<size_t>(c.size, 1024));
    EXPECT_EQ(out.result->oversized, c.oversized);
  }
}

TEST_F(SoupHttpClientTest, AnHttpBodyInMemoryWithExactlyTheRequestsHeaders) {
  // Cut at the cap, with the status it came with.
  const Outcome big = run(inMemory(base_ + "/image.tar.xz", 100000));
  ASSERT_TRUE(big.result);
  EXPECT_EQ(big.result->failure, HttpFailure::kNone);
  EXPECT_EQ(big.result->status, 200);
  ASSERT_TRUE(big.result->body);
  // Compared inside EXPECT_TRUE so that a failure doesn't print 100000 binary bytes.
  EXPECT_TRUE(*big.result->body == served_.body.substr(0, 100000));
  EXPECT_TRUE(big.result->oversized);
  EXPECT_EQ(big.result->received, 100000);
  // Updates: no content decoder, no cookies, no User-Agent of libsoup's own.
  EXPECT_EQ(headerNames(),
            (std::vector<std::string>{"accept", "connection", "host", "user-agent"}));
  EXPECT_EQ(served_.headers.size(), 4u);

  // A failing status still brings its body.
  const Outcome missing = run(inMemory(base_ + "/feed.json"));
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.result->status, 404);
  EXPECT_EQ(missing.result->body, "not here");
  EXPECT_FALSE(missing.result->oversized);

  // The store decodes compressed replies, so it says which encodings it takes.
  HttpRequest store = inMemory(base_ + "/feed.json");
  // The 404 path will do, as the test looks just at the headers the server received.
  store.service = HttpService::kStore;
  ASSERT_TRUE(run(store).result);
  EXPECT_EQ(headerNames(), (std::vector<std::string>{"accept", "accept-encoding", "connection",
                                                     "host", "user-agent"}));
}

TEST_F(SoupHttpClientTest, FailuresCarryTheSystemsDescription) {
  const Outcome missing = run(inMemory("file://" + dir_ + "/none.json"));
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.result->failure, HttpFailure::kNoResponse);
  EXPECT_NE(missing.result->error, "");
  EXPECT_FALSE(missing.result->body);

  const Outcome folder = run(inMemory("file://" + dir_));
  ASSERT_TRUE(folder.result);
  // Which kind of failure a folder gives is left open; it has to be one, with a description.
  EXPECT_NE(folder.result->failure, HttpFailure::kNone);
  EXPECT_NE(folder.result->error, "");

  // A scheme the client doesn't take, an https URL without a host, and a text without a scheme.
  // run() also checks that these refusals arrive through the main loop and not from inside send().
  for (const std::string url : {"ftp://u.example/kavo.json", "https:///kavo.json", "kavo.json"}) {
    SCOPED_TRACE(url);
    const Outcome other = run(inMemory(url));
    ASSERT_TRUE(other.result);
    EXPECT_EQ(other.result->failure, HttpFailure::kUnusableUrl);
    EXPECT_EQ(other.result->status, 0);
    EXPECT_FALSE(other.result->body);
  }
}

// ---- File --------------------------------------------------------------------------------------

TEST_F(SoupHttpClientTest, TheBodyLandsInAPrivateFileWithOnlyTheUserAgentSent) {
  const std::string dest = dir_ + "/twupdate.tar.xz";
  const Outcome out = run(toFile(base_ + "/image.tar.xz", dest));
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.result->error, "");
  EXPECT_EQ(out.result->failure, HttpFailure::kNone);
  EXPECT_EQ(out.result->status, 200);
  // The body went to the file, so none is handed over in memory.
  EXPECT_FALSE(out.result->body);
  const auto size = static_cast<int64_t>(served_.body.size());
  EXPECT_EQ(out.result->received, size);
  std::ifstream in(dest, std::ios::binary);
  // istreambuf_iterator reads the raw bytes; formatted reading would skip those that look like
  // white space.
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == served_.body);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // More than one report shows that the body arrived in pieces. The counts have to rise strictly
  // and end at the full size, 3145735 of 3145735.
  ASSERT_GT(out.progress.size(), 1u);
  EXPECT_EQ(out.progress.back(), std::make_pair(size, size));
  for (size_t i = 1; i < out.progress.size(); ++i) {
    EXPECT_GT(out.progress[i].first, out.progress[i - 1].first);
  }
  // No content decoder, no cookies: no Accept-Encoding, no Cookie.
  EXPECT_EQ(headerNames(), (std::vector<std::string>{"connection", "host", "user-agent"}));
}

TEST_F(SoupHttpClientTest, AFailingStatusWritesNothing) {
  const std::string dest = dir_ + "/missing.tar.xz";
  const Outcome out = run(toFile(base_ + "/missing.tar.xz", dest));
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->status, 404);
  EXPECT_EQ(out.result->error, "");
  // A 404 is an answer, so it is no failure of the request: the caller has to look at the status
  // before it counts on the file.
  EXPECT_EQ(out.result->failure, HttpFailure::kNone);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(out.progress.empty());
}

TEST_F(SoupHttpClientTest, AnExistingFileIsNeverOverwritten) {
  const std::string dest = dir_ + "/taken.tar.xz";
  std::ofstream(dest) << "mine";
  const Outcome out = run(toFile(base_ + "/image.tar.xz", dest));
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->failure, HttpFailure::kNotSaved);
  EXPECT_NE(out.result->error, "");
  std::ifstream in(dest);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "mine");
}

// ---- Cancel and time-outs ----------------------------------------------------------------------

TEST_F(SoupHttpClientTest, ACancelledRequestStopsAndNeverAnswers) {
  const Outcome out = run(toFile(base_ + "/image.tar.xz", dir_ + "/cancelled.tar.xz"), true);
  // The cancel comes from inside the first report, so a second report would mean that reading went
  // on after it.
  EXPECT_EQ(out.progress.size(), 1u);
  EXPECT_FALSE(out.result);

  // Cancelled before any response, too.
  bool answered = false;
  const uint64_t id =
      client_.send(inMemory(base_ + "/stall"), nullptr, [&](HttpResult) { answered = true; });
  // Time for the request to reach the server and be paused there, so the cancel meets a request
  // under way.
  loop_.runFor(200ms);
  client_.cancel(id);
  client_.cancel(id);  // once gone, nothing
  loop_.runFor(300ms);
  EXPECT_FALSE(answered);
}

TEST_F(SoupHttpClientTest, AServerThatNeverAnswersRunsOutOfTime) {
  // Each case makes one limit short and keeps the other out of the way: 300 ms for the whole
  // request against 60 s idle, then 1 s idle with 0 for the whole, which sets no limit. The
  // failure kind tells which one ended the request.
  struct Case {
    const char* what;
    HttpTimeouts timeouts;
    HttpFailure failure;
  };
  const Case cases[] = {
      {"the whole time-out", {60s, 300ms}, HttpFailure::kTimedOut},
      {"the idle time-out", {1s, 0ms}, HttpFailure::kNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request = inMemory(base_ + "/stall");
    request.timeouts = c.timeouts;
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = run(request);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->failure, c.failure);
    EXPECT_EQ(out.result->status, 0);
    EXPECT_FALSE(out.result->body);
    // Well below the 60 s idle limit and the 20 s that run() waits, so the short limit has to be
    // what ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

}  // namespace
}  // namespace kavo
