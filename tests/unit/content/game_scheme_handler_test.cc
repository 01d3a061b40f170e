/*
 * Drives a request handler over a real temporary folder and checks the status, headers, body and
 * log output it gives for each URL and Range value. A request goes through respond, which returns
 * a response holding either a small body in memory or an open file with an offset and length;
 * readBody then turns that into bytes. The served files carry a pattern tied to the byte position,
 * so a body taken from the wrong place shows up. Several tests change the disk between respond and
 * readBody, so the order of those two calls is what they measure.
 */
#include "content/game_scheme_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "game_fixture.h"

namespace kavo {
namespace {

using content_test::GameFolder;
using content_test::ScopedEnv;
using Headers = std::vector<std::pair<std::string, std::string>>;
using ::testing::ElementsAre;
using ::testing::Pair;

// Gives the bytes a pattern file holds in the half-open range from..to. The index is the position
// in the file, not in the slice, so themeBytes(900, 1000) starts with 900 % 251 = 147. A body read
// from a wrong offset therefore differs, unless the error is a multiple of 251.
std::string themeBytes(size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out.push_back(static_cast<char>(i % 251));
  return out;
}

// The whole body of a response, read as the glue streams it; fails the test on a short read.
std::string bodyOf(const SchemeResponse& response) {
  // EXPECT is used because ASSERT needs a function returning void. The bytes received before a
  // failure are still returned, so the caller's comparison shows how far the body got.
  std::string body;
  EXPECT_TRUE(readBody(response, body)) << "body ended after " << body.size() << " bytes";
  return body;
}

// Compared with == against the whole header list, so order counts and an extra header fails. The
// length 9 is that of the body "Not found".
const Headers kNotFoundHeaders = {
    {"Content-Type", "text/plain; charset=utf-8"},
    {"Content-Length", "9"},
    {"Cache-Control", "no-cache"},
    {"Access-Control-Allow-Origin", "*"},
};

// Each test gets a new fixture object, so files one test adds, cuts or deletes are not seen by the
// next.
class GameSchemeHandlerTest : public ::testing::Test {
 protected:
  // Runs one request with KAVO_DEBUG set as given and returns the response with what went to
  // stdout meanwhile.
  std::pair<std::optional<SchemeResponse>, std::string> respondCapturing(const char* url,
                                                                         const char* debug) {
    // The handler already exists when the variable is set, and one test calls this repeatedly with
    // different values, so the switch has to be looked up per request for the expectations to
    // hold.
    ScopedEnv env("KAVO_DEBUG", debug);
    ::testing::internal::CaptureStdout();
    // The call must finish before the capture is collected. Collecting also ends the capture,
    // which gtest needs before another one can start.
    auto response = handler_.respond(url, nullptr);
    return {std::move(response), ::testing::internal::GetCapturedStdout()};
  }

  // Must stay above handler_: members are built in declaration order, and the handler's
  // initializer asks this folder for its path.
  GameFolder folder_;
  GameSchemeHandler handler_{folder_.game()};
};

TEST_F(GameSchemeHandlerTest, RangeOfFileIs206WithItsBytes) {
  // Both ends of a byte range are inclusive, so 100-199 is 100 bytes, while the matching
  // themeBytes call takes 200 as its open end.
  const auto response = handler_.respond("kavo://game/theme.mp3", "bytes=100-199");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_THAT(
      response->headers,
      ElementsAre(Pair("Accept-Ranges", "bytes"), Pair("Content-Range", "bytes 100-199/1000"),
                  Pair("Content-Type", "audio/mpeg"), Pair("Content-Length", "100"),
                  Pair("Cache-Control", "no-cache"), Pair("Access-Control-Allow-Origin", "*")));
  EXPECT_EQ(response->length, 100);
  EXPECT_EQ(bodyOf(*response), themeBytes(100, 200));
}

// A small body is read when answering and its file closed at once; a larger one is streamed from
// the open file. Both give the same bytes.
TEST_F(GameSchemeHandlerTest, SmallBodiesAreReadAtOnceLargerOnesStreamed) {
  constexpr int64_t kLimit = GameSchemeHandler::kHeldBodyLimit;
  // Three times the limit, so that the whole file and a slice one byte over the limit both take
  // the streamed path.
  folder_.write("game/big.bin", themeBytes(0, 3 * kLimit));
  struct Case {
    const char* range;
    int64_t from, to;
    bool held;
  };
  // The limit is 65536 bytes: 0-65535 fits exactly and is held, 0-65536 is one byte more and is
  // streamed. The third case shows that the length of the slice decides, not the size of the file.
  for (const Case& c :
       {Case{"bytes=0-65535", 0, kLimit, true}, Case{"bytes=0-65536", 0, kLimit + 1, false},
        Case{"bytes=100000-100099", 100000, 100100, true}, Case{nullptr, 0, 3 * kLimit, false}}) {
    SCOPED_TRACE(c.range ? c.range : "(whole)");
    const auto response = handler_.respond("kavo://game/big.bin", c.range);
    ASSERT_TRUE(response);
    // Exactly one of the two sources is filled. Testing heldBody for emptiness works here because
    // no case has an empty body.
    EXPECT_EQ(response->file == nullptr, c.held);
    EXPECT_EQ(response->heldBody.empty(), !c.held);
    EXPECT_EQ(response->length, c.to - c.from);
    EXPECT_EQ(bodyOf(*response), themeBytes(c.from, c.to));
  }
}

TEST_F(GameSchemeHandlerTest, WholeFileWhenRangeMissingOrUnusable) {
  // In order: no header, a start past the 1000 bytes, reversed ends, a unit other than bytes, an
  // empty header, and a number too large for 64 bits. The cast gives the list a single element
  // type.
  for (const char* range : {static_cast<const char*>(nullptr), "bytes=2000-", "bytes=5-3",
                            "items=0-9", "", "bytes=99999999999999999999-"}) {
    SCOPED_TRACE(range ? range : "(no Range header)");
    const auto response = handler_.respond("kavo://game/theme.mp3", range);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // ElementsAre lists every header, so this also proves that no Content-Range is sent with a
    // 200.
    EXPECT_THAT(response->headers,
                ElementsAre(Pair("Accept-Ranges", "bytes"), Pair("Content-Type", "audio/mpeg"),
                            Pair("Content-Length", "1000"), Pair("Cache-Control", "no-cache"),
                            Pair("Access-Control-Allow-Origin", "*")));
    EXPECT_EQ(response->offset, 0);
    EXPECT_EQ(bodyOf(*response), themeBytes(0, 1000));
  }
}

TEST_F(GameSchemeHandlerTest, RangeForms) {
  struct Case {
    const char* range;
    const char* contentRange;
    size_t from, to;
  };
  // An open end runs to the last byte, and -1 means the final one byte. An end past the file is
  // clamped, so 500-5000 gives 500 bytes. Of several ranges only the first is answered, as a plain
  // single-range 206.
  for (const Case& c : {Case{"bytes=990-", "bytes 990-999/1000", 990, 1000},
                        Case{"bytes=-1", "bytes 999-999/1000", 999, 1000},
                        Case{"bytes=0-0", "bytes 0-0/1000", 0, 1},
                        Case{"bytes=500-5000", "bytes 500-999/1000", 500, 1000},
                        Case{"bytes=10-19,30-39", "bytes 10-19/1000", 10, 20}}) {
    SCOPED_TRACE(c.range);
    const auto response = handler_.respond("kavo://game/theme.mp3", c.range);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 206);
    EXPECT_THAT(response->headers, ::testing::Contains(Pair("Content-Range", c.contentRange)));
    EXPECT_THAT(response->headers,
                ::testing::Contains(Pair("Content-Length", std::to_string(c.to - c.from))));
    EXPECT_EQ(response->offset, static_cast<int64_t>(c.from));
    EXPECT_EQ(response->length, static_cast<int64_t>(c.to - c.from));
    EXPECT_EQ(bodyOf(*response), themeBytes(c.from, c.to));
  }
}

TEST_F(GameSchemeHandlerTest, FolderIsServedAsItsIndexPage) {
  // Scheme and host match in any letter case, a missing path means the root, and the query plays
  // no part in finding the file.
  for (const char* url : {"kavo://game/", "kavo://game", "KAVO://Game/?level=3"}) {
    SCOPED_TRACE(url);
    const auto response = handler_.respond(url, nullptr);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_THAT(response->headers,
                ::testing::Contains(Pair("Content-Type", "text/html; charset=utf-8")));
    EXPECT_EQ(bodyOf(*response), "<html>");
  }
  // No trailing slash is needed: the folder's page comes back directly instead of a redirect.
  const auto levels = handler_.respond("kavo://game/levels", nullptr);
  ASSERT_TRUE(levels);
  EXPECT_EQ(bodyOf(*levels), "levels");
  EXPECT_THAT(levels->headers,
              ::testing::Contains(Pair("Content-Type", "text/html; charset=utf-8")));
}

TEST_F(GameSchemeHandlerTest, UnservableRequestsAre404) {
  const std::string fifo = folder_.game() + "/pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Some of these fail on the URL itself (scheme, host, an encoded NUL, no URL at all), others on
  // what the path leads to. The save file does exist beside the game folder, so its 404 comes from
  // refusing the path, not from a missing file.
  for (const char* url : {"kavo://game/../x", "kavo://game/nothing.png", "kavo://game/src",
                          "kavo://game/../saves/save.json", "kavo://other/index.html",
                          "https://game/index.html", "kavo://game/%00", "not a url",
                          // Resolves, but cannot be read as a file.
                          "kavo://game/pipe.mp3"}) {
    SCOPED_TRACE(url);
    // A range is passed to show that it is ignored for errors: applied to the text, 0-3 would
    // leave only 4 of its 9 bytes.
    const auto response = handler_.respond(url, "bytes=0-3");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->headers, kNotFoundHeaders);
    EXPECT_EQ(response->file, nullptr);
    EXPECT_EQ(response->length, 9);
    EXPECT_EQ(bodyOf(*response), "Not found");
  }
}

TEST_F(GameSchemeHandlerTest, EmptyFileIs200WithEmptyBody) {
  // No range can select a byte of an empty file, so both fall back to the whole file, with status
  // 200 and no bytes.
  for (const char* range : {static_cast<const char*>(nullptr), "bytes=0-0", "bytes=-1"}) {
    SCOPED_TRACE(range ? range : "(no Range header)");
    const auto response = handler_.respond("kavo://game/empty.txt", range);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_THAT(response->headers, ::testing::Contains(Pair("Content-Length", "0")));
    EXPECT_THAT(response->headers,
                ::testing::Contains(Pair("Content-Type", "text/plain; charset=utf-8")));
    EXPECT_EQ(response->length, 0);
    EXPECT_EQ(bodyOf(*response), "");
  }
}

// A null URL yields an empty optional, unlike an unparsable one, which gets a 404 response.
// Callers must test the result before using it.
TEST_F(GameSchemeHandlerTest, MissingUrlGivesNothing) {
  EXPECT_FALSE(handler_.respond(nullptr, nullptr));
  EXPECT_FALSE(handler_.respond(nullptr, "bytes=0-9"));
}

TEST_F(GameSchemeHandlerTest, DebugLineOnlyWhenSwitchIsExactlyOne) {
  // The query is ignored for lookup but kept in the log line, which repeats the URL as requested.
  auto [response, out] = respondCapturing("kavo://game/img/missing.png?x=1", "1");
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(out, "[native] 404 kavo://game/img/missing.png?x=1\n");

  // No trimming and no other spelling of true is accepted; null stands for the variable being
  // unset.
  for (const char* debug : {"true", "0", "", " 1", "1 ", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(debug ? debug : "(unset)");
    auto [quiet, silence] = respondCapturing("kavo://game/nothing.png", debug);
    EXPECT_EQ(quiet->status, 404);
    EXPECT_EQ(silence, "");
  }

  // Served files are never logged.
  auto [served, none] = respondCapturing("kavo://game/index.html", "1");
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(none, "");
}

// Only a file that is there but cannot be read has a reason to log; what is simply not there,
// including a folder without an index page, gives the 404 line alone.
TEST_F(GameSchemeHandlerTest, MissingThingsLogNoReason) {
  // In odd, index.html is itself a folder, and the last URL treats a file as a folder. Both count
  // as missing, not as unreadable.
  for (const char* url : {"kavo://game/nothing.png", "kavo://game/src", "kavo://game/src/",
                          "kavo://game/odd", "kavo://game/index.html/x"}) {
    SCOPED_TRACE(url);
    auto [response, out] = respondCapturing(url, "1");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(out, std::string("[native] 404 ") + url + "\n");
  }
}

// Has its own suite name because gtest does not let TEST and TEST_F share one.
TEST(GameSchemeHandlerRootTest, RootReachedThroughALinkOrMadeLaterIsServed) {
  GameFolder folder;
  const GameSchemeHandler linked(folder.base() + "/link-to-game");
  EXPECT_EQ(linked.respond("kavo://game/", nullptr)->status, 200);
  // Climbing out with .. is refused, yet the next line shows that a link inside the root is
  // followed even where it leads outside.
  EXPECT_EQ(linked.respond("kavo://game/../saves/save.json", nullptr)->status, 404);
  EXPECT_EQ(linked.respond("kavo://game/outside/save.json", nullptr)->status, 200);

  // A root that is not there yet when the handler is made serves once it appears.
  const std::string later = folder.base() + "/later";
  // Construction succeeds without the folder, and the first 404 must not be remembered. The link's
  // target is relative to the base folder, where the link itself lies.
  const GameSchemeHandler early(later);
  EXPECT_EQ(early.respond("kavo://game/", nullptr)->status, 404);
  ASSERT_EQ(::symlink("game", later.c_str()), 0);
  const auto page = early.respond("kavo://game/", nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(bodyOf(*page), "<html>");
  EXPECT_EQ(early.respond("kavo://game/../saves/save.json", nullptr)->status, 404);
}

TEST_F(GameSchemeHandlerTest, ResponseKeepsFileAliveAfterHandlerAndFileAreGone) {
  std::optional<SchemeResponse> response;
  {
    // The inner scope destroys this handler before the body is read, so the response must own all
    // it needs. The 100 bytes from 900 on are below the held limit and travel in the response
    // itself.
    GameSchemeHandler handler(folder_.game());
    EXPECT_EQ(handler.root(), folder_.game());
    response = handler.respond("kavo://game/theme.mp3", "bytes=900-");
  }
  ASSERT_TRUE(response);
  ASSERT_EQ(::unlink((folder_.game() + "/theme.mp3").c_str()), 0);
  EXPECT_EQ(bodyOf(*response), themeBytes(900, 1000));
}

TEST_F(GameSchemeHandlerTest, EveryRequestReadsTheFileAgain) {
  const auto before = handler_.respond("kavo://game/src/main.js", nullptr);
  ASSERT_TRUE(before);
  EXPECT_EQ(bodyOf(*before), "export{}");
  // Rewrites the same path with longer content, 19 bytes after 8, so a remembered body or length
  // would show.
  folder_.write("game/src/main.js", "export const v = 2;");
  const auto after = handler_.respond("kavo://game/src/main.js", nullptr);
  ASSERT_TRUE(after);
  EXPECT_EQ(bodyOf(*after), "export const v = 2;");
  EXPECT_THAT(after->headers,
              ::testing::Contains(Pair("Content-Type", "text/javascript; charset=utf-8")));
}

TEST_F(GameSchemeHandlerTest, FileCutShortAfterTheAnswerFailsTheBody) {
  // Another process truncates the file between the answer and the reading of its body: the
  // headers still promise the old length, so the body gives what is left and then fails, rather
  // than ending early as if it were whole.
  struct Case {
    const char* range;
    off_t cutTo;
    size_t from, readable;  // the body's first byte and how many of its bytes survive the cut
  };
  // Both slices, 200000 and 80000 bytes, exceed the held limit and are streamed. Cutting to 150000
  // leaves 150000 - 100000 = 50000 bytes of the second; cutting to 50000 ends the file before the
  // slice begins.
  for (const Case& c :
       {Case{nullptr, 100000, 0, 100000}, Case{"bytes=100000-179999", 150000, 100000, 50000},
        Case{"bytes=100000-179999", 50000, 100000, 0}, Case{nullptr, 0, 0, 0}}) {
    SCOPED_TRACE(std::string(c.range ? c.range : "(whole)") + " cut to " + std::to_string(c.cutTo));
    // Written again for each case, since the previous one left the file truncated.
    folder_.write("game/cut.mp3", themeBytes(0, 200000));
    const auto response = handler_.respond("kavo://game/cut.mp3", c.range);
    ASSERT_TRUE(response);
    ASSERT_EQ(::truncate((folder_.game() + "/cut.mp3").c_str(), c.cutTo), 0);
    std::string body;
    // Called directly because bodyOf would report the expected failure as an error. The bytes read
    // before the failure stay in body.
    EXPECT_FALSE(readBody(*response, body));
    EXPECT_EQ(body, themeBytes(c.from, c.from + c.readable));
  }
}

// A small body was read whole when it was answered: a later cut cannot reach it.
TEST_F(GameSchemeHandlerTest, SmallBodyReadWhenAnsweredSurvivesALaterCut) {
  const auto response = handler_.respond("kavo://game/theme.mp3", nullptr);
  ASSERT_TRUE(response);
  // Leaves 10 of the 1000 bytes on disk, so a body still read from the file would come up short.
  ASSERT_EQ(::truncate((folder_.game() + "/theme.mp3").c_str(), 10), 0);
  EXPECT_EQ(bodyOf(*response), themeBytes(0, 1000));
}

// A file that resolves but cannot be opened is answered 404, and in debug mode the reason comes
// before the 404 line. A FIFO stands in for every such file: it exists and is never opened.
TEST_F(GameSchemeHandlerTest, UnreadableFileIs404WithItsReasonInDebugMode) {
  const std::string fifo = folder_.game() + "/pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [response, out] = respondCapturing("kavo://game/pipe.bin", "1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  // The reason names the path on disk, while the 404 line names the URL.
  EXPECT_EQ(out, "[native] could not read " + fifo +
                     ": not a regular file\n[native] 404 kavo://game/pipe.bin\n");
  // With the switch off, both lines disappear and the answer stays the same.
  auto [quiet, silence] = respondCapturing("kavo://game/pipe.bin", "0");
  EXPECT_EQ(quiet->status, 404);
  EXPECT_EQ(silence, "");
}

}  // namespace
}  // namespace kavo
