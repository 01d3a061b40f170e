// The updater's feed client on file: URLs (read through GIO, no display or network needed) and on
// URLs it cannot fetch. HTTPS is covered end to end (tests/e2e/test_updater_prompts.py).
#include "gtk/soup_feed_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gtk/glib_main_loop.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SoupFeedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-feed-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return "file://" + path;
  }

  // Fetches `url` and turns the main loop until the answer came (or 20 s passed).
  std::optional<FeedAnswer> fetch(const std::string& url, size_t limit = 1024) {
    FeedRequest request;
    request.url = url;
    request.timeout = 15s;
    request.bodyLimit = limit;
    std::optional<FeedAnswer> got;
    int calls = 0;
    client_.fetch(request, [&](FeedAnswer a) {
      got = std::move(a);
      ++calls;
    });
    EXPECT_FALSE(got) << "answered inside fetch()";
    for (int i = 0; i < 200 && !got; ++i) loop_.runFor(100ms);
    loop_.runFor(50ms);
    EXPECT_EQ(calls, 1);
    return got;
  }

  std::string dir_;
  GLibMainLoop loop_;
  SoupFeedClient client_;
};

TEST_F(SoupFeedClientTest, FileFeedIsReadWithoutAStatus) {
  const std::string doc = R"({"version":"1.5.0"})";
  const auto got = fetch(file("kavo.json", doc));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error, "");
  EXPECT_FALSE(got->httpStatus);
  EXPECT_EQ(got->body, doc);
  EXPECT_FALSE(got->oversized);
}

TEST_F(SoupFeedClientTest, ReadingStopsAtTheLimit) {
  struct Case {
    size_t size;
    bool oversized;
  };
  // Exactly at the limit is whole; one byte more is not; far more costs no more than the limit.
  for (const Case c :
       {Case{1000, false}, Case{1024, false}, Case{1025, true}, Case{300000, true}}) {
    SCOPED_TRACE(c.size);
    const auto got = fetch(file("big.json", std::string(c.size, 'x')), 1024);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error, "");
    ASSERT_TRUE(got->body);
    EXPECT_EQ(got->body->size(), std::min<size_t>(c.size, 1024));
    EXPECT_EQ(got->oversized, c.oversized);
  }
}

TEST_F(SoupFeedClientTest, FailuresCarryTheSystemsDescription) {
  const auto missing = fetch("file://" + dir_ + "/none.json");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->error, "");
  EXPECT_FALSE(missing->body);

  const auto folder = fetch("file://" + dir_);
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->error, "");

  const auto other = fetch("ftp://u.example/kavo.json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error, "unsupported URL");
  EXPECT_FALSE(other->httpStatus);
}

}  // namespace
}  // namespace kavo
