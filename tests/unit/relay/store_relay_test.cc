/*
 * Exercises the relay's two steps: request() turns a method, path, optional body and version into
 * a complete HttpRequest or refuses with nothing, and perform() sends that result through an
 * HttpClient and reports one status and text. The request tests are plain calls that need no
 * client. The fixture for perform() uses a fake client tied to a fake loop, so replies appear once
 * the loop is run. A refused request goes into perform() as well and comes out as status 0 with
 * empty text, so a caller has a single path for answers.
 */
#include "relay/store_relay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"

namespace kavo {
namespace {

using StoreRelay::request;

// Takes the host from the relay itself, so the URL checks cover how the address is put together
// and not which host it names.
std::string store() { return "https://" + StoreRelay::storeHost(); }

TEST(StoreRelayRequestTest, PriceRequestIsExactlyThePath) {
  const auto r = request("GET", "/price?item=kavo.gems.450", std::nullopt, "0.3.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->url, store() + "/price?item=kavo.gems.450");
  // Compares the whole list, so an extra header or a different order fails too.
  EXPECT_EQ(r->headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"User-Agent", "KavoDash/0.3.1 (Mac)"}, {"Accept", "application/json"}}));
  EXPECT_FALSE(r->body);
  EXPECT_EQ(r->timeouts.idle, std::chrono::seconds(15));
  EXPECT_EQ(r->timeouts.whole, std::chrono::seconds(20));
  EXPECT_EQ(r->service, HttpService::kStore);
  EXPECT_TRUE(r->ignoreLocalCache);
}

TEST(StoreRelayRequestTest, CheckoutIsAPostWithBodyAndContentType) {
  const auto r = request("post", "/checkout", R"({"app":"kavo"})", "0.3.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url, store() + "/checkout");
  EXPECT_EQ(r->body, R"({"app":"kavo"})");
  // header() gives a pointer that is null for an absent header, as the GET test below shows, so
  // this check has to stop the test before the dereference.
  ASSERT_NE(r->header("Content-Type"), nullptr);
  EXPECT_EQ(*r->header("Content-Type"), "application/json");
  EXPECT_EQ(*r->header("User-Agent"), "KavoDash/0.3.1 (Mac)");
  EXPECT_EQ(*r->header("Accept"), "application/json");

  // An empty body is still a body and is accepted; a POST with no body at all is refused in the
  // filter table.
  const auto empty = request("POST", "/checkout", "", "1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "");
}

TEST(StoreRelayRequestTest, GetNeverCarriesABody) {
  // A body on a GET does not cause a refusal: the request goes through with the body dropped, and
  // with no Content-Type.
  const auto r = request("GET", "/grant?token=abcdefghijklmnop", R"({"x":1})", "1");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->body);
  EXPECT_EQ(r->header("Content-Type"), nullptr);
  EXPECT_EQ(r->url, store() + "/grant?token=abcdefghijklmnop");
}

struct FilterCase {
  const char* label;
  std::string method;
  std::string path;
  std::optional<std::string> body;
  bool accepted;
};

TEST(StoreRelayRequestTest, FilterTable) {
  // A std::string so that rows can append to it with +. The NUL row adds "x\0y" with an explicit
  // length of 3, since a plain literal would end at the NUL.
  const std::string price = "/price?item=";
  // Methods match after Unicode upper-casing, in which one character may become two letters, as in
  // the ligature row. Paths match exactly, case included, and must arrive already escaped: "a%20b"
  // passes unchanged, while a raw blank is refused and not encoded.
  const FilterCase cases[] = {
      {"price", "GET", "/price?item=x", std::nullopt, true},
      {"grant", "GET", "/grant?token=t", std::nullopt, true},
      {"mixed-case get", "gEt", "/price?item=x", std::nullopt, true},
      {"long s upper-cases to S", "po\xC5\xBFt", "/checkout", "{}", true},
      {"st ligature upper-cases to ST", "po\xEF\xAC\x86", "/checkout", "{}", true},
      {"other path", "GET", "/admin", std::nullopt, false},
      {"GET checkout", "GET", "/checkout", std::nullopt, false},
      {"POST grant", "POST", "/grant?token=a", "{}", false},
      {"POST price", "POST", "/price?item=x", "{}", false},
      {"DELETE", "DELETE", "/checkout", "{}", false},
      {"HEAD", "HEAD", "/price?item=x", std::nullopt, false},
      {"method with blank", "POST ", "/checkout", "{}", false},
      {"empty method", "", "/price?item=x", std::nullopt, false},
      {"checkout with query", "POST", "/checkout?x=1", "{}", false},
      {"checkout prefix", "POST", "/checkouts", "{}", false},
      {"path case counts", "GET", "/Price?item=x", std::nullopt, false},
      {"POST without body", "POST", "/checkout", std::nullopt, false},
      {"POST with invalid UTF-8 body", "POST", "/checkout", "{\"a\":\"\xFF\"}", false},
      {"foreign host via @", "GET", "@evil.example/price?item=x", std::nullopt, false},
      {"@ in query", "GET", "/price?item=a@b", std::nullopt, false},
      {"traversal", "GET", "/price?item=x/../../x", std::nullopt, false},
      {"two dots anywhere", "GET", "/price?item=a..b", std::nullopt, false},
      {"fragment", "GET", "/price?item=x#y", std::nullopt, false},
      {"CR", "GET", price + "x\rHost: evil.example", std::nullopt, false},
      {"LF", "GET", price + "x\nX-Evil: 1", std::nullopt, false},
      {"CRLF", "GET", price + "x\r\nX-Evil: 1", std::nullopt, false},
      {"blank", "GET", price + "x HTTP/1.1", std::nullopt, false},
      {"tab", "GET", price + "x\ty", std::nullopt, false},
      {"NUL", "GET", price + std::string("x\0y", 3), std::nullopt, false},
      {"DEL", "GET", price + "x\x7Fy", std::nullopt, false},
      {"non-ASCII", "GET", price + "caf\xC3\xA9", std::nullopt, false},
      {"malformed escape", "GET", price + "%zz", std::nullopt, false},
      {"escape kept", "GET", price + "a%20b", std::nullopt, true},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> body;
    if (c.body) body = *c.body;
    const auto r = request(c.method, c.path, body, "1");
    EXPECT_EQ(r.has_value(), c.accepted) << c.label;
    if (r) {
      EXPECT_EQ(r->url, store() + c.path) << c.label;  // nothing encoded or added
      EXPECT_TRUE(r->method == "GET" || r->method == "POST") << c.label;
    }
  }
}

TEST(StoreRelayRequestTest, PathLimitIs200Characters) {
  const std::string prefix = "/price?item=";
  // The limit covers the whole path with its query: 12 characters of prefix plus 188 of filler
  // make 200, and one more is refused.
  const std::string at200 = prefix + std::string(200 - prefix.size(), 'x');
  EXPECT_TRUE(request("GET", at200, std::nullopt, "1"));
  EXPECT_FALSE(request("GET", at200 + "x", std::nullopt, "1"));
}

TEST(StoreRelayRequestTest, BodyLimitIs4096Utf8Bytes) {
  EXPECT_TRUE(request("POST", "/checkout", std::string(4096, 'a'), "1"));
  EXPECT_FALSE(request("POST", "/checkout", std::string(4097, 'a'), "1"));
  std::string accents;
  for (int i = 0; i < 2048; ++i) accents += "\xC3\xA9";  // 2048 characters, 4096 bytes
  EXPECT_TRUE(request("POST", "/checkout", accents, "1"));
  // One more letter makes 4097 bytes but only 2049 characters, so a limit counted in characters
  // would wrongly let it through.
  EXPECT_FALSE(request("POST", "/checkout", accents + "a", "1"));
}

// perform() against a fake client that answers through the fake loop, as the real one does.
class StoreRelayPerformTest : public ::testing::Test {
 protected:
  struct Reply {
    int status;
    std::string text;
  };

  void perform(std::optional<HttpRequest> r) {
    StoreRelay::perform(client_, loop_, std::move(r), [this](int status, std::string text) {
      replies_.push_back(Reply{status, std::move(text)});
    });
  }

  // Sends a price request, answers it with `result` and gives the one reply.
  Reply roundTrip(HttpResult result) {
    // The reply table calls this repeatedly on one fixture; clearing first makes the count below
    // cover this trip alone.
    replies_.clear();
    perform(request("GET", "/price?item=x", std::nullopt, "1"));
    EXPECT_TRUE(client_.completeNext(std::move(result)));
    loop_.runPending();
    EXPECT_EQ(replies_.size(), 1u);
    return replies_.empty() ? Reply{-1, "no reply"} : replies_.back();
  }

  // Declared before client_, which is given its address; members are destroyed in reverse order,
  // so the loop also outlives the client.
  FakeMainLoop loop_;
  FakeHttpClient client_{&loop_};
  std::vector<Reply> replies_;
};

TEST_F(StoreRelayPerformTest, RefusedRequestIsAnsweredOnALaterTurn) {
  perform(std::nullopt);
  EXPECT_TRUE(replies_.empty());  // never inside the call
  EXPECT_TRUE(client_.sent().empty());
  // Exactly one piece of work was queued: the refusal itself.
  EXPECT_EQ(loop_.runPending(), 1u);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].status, 0);
  EXPECT_EQ(replies_[0].text, "");
}

TEST_F(StoreRelayPerformTest, SendsTheRequestWithTheReplyCap) {
  perform(request("POST", "/checkout", "{}", "2.0"));
  ASSERT_EQ(client_.sent().size(), 1u);
  EXPECT_EQ(client_.sent()[0].request.url, store() + "/checkout");
  EXPECT_EQ(client_.sent()[0].request.bodyLimit, StoreRelay::kReplyBodyLimit);
  EXPECT_EQ(client_.sent()[0].request.saveTo, "");
  EXPECT_EQ(StoreRelay::kReplyBodyLimit, 16384u);
  EXPECT_TRUE(replies_.empty());
}

TEST_F(StoreRelayPerformTest, ReplyTable) {
  const std::string full(16384, 'a');
  // The cap of 16384 falls between the two bytes of the last character. The kept part then ends in
  // half a character and is not valid UTF-8, so the expected text is empty, not the 16383 letters
  // before it.
  const std::string cutInsideChar = std::string(16383, 'a') + "\xC3\xA9";  // 16385 bytes
  struct Case {
    const char* label;
    int sentStatus;
    std::optional<std::string> sentBody;
    int status;
    std::string text;
  };
  // The status passes through whatever happens to the text. Text that is not valid UTF-8 after the
  // cut is dropped whole, while a cut between characters keeps all 16384 bytes.
  const Case cases[] = {
      {"error status with its text", 404, "not here", 404, "not here"},
      {"ok", 200, R"({"price":"4,99 €"})", 200, R"({"price":"4,99 €"})"},
      {"no response", 0, std::nullopt, 0, ""},
      {"status without body", 204, std::nullopt, 204, ""},
      {"empty body", 200, "", 200, ""},
      {"exactly the cap", 200, full, 200, full},
      {"over the cap, cut inside a character", 200, cutInsideChar, 200, ""},
      {"over the cap, cut between characters", 200, full + "\xC3\xA9", 200, full},
      {"not UTF-8", 500, "\xFF\xFE", 500, ""},
      {"overlong UTF-8", 200, "\xC0\xAF", 200, ""},
      {"odd status passed through", 999, "x", 999, "x"},
  };
  for (const auto& c : cases) {
    HttpResult result;
    result.status = c.sentStatus;
    result.body = c.sentBody;
    const Reply reply = roundTrip(std::move(result));
    EXPECT_EQ(reply.status, c.status) << c.label;
    EXPECT_EQ(reply.text, c.text) << c.label;
  }
}

// A client that ignores the body limit: perform() still keeps only the first 16384 bytes.
class GenerousClient : public HttpClient {
 public:
  uint64_t send(const HttpRequest&, Progress, Done done) override {
    // Answers before send() has returned its id, with 16386 bytes, two over the cap.
    done(HttpResult{200, std::string(16384, 'b') + "\xC3\xA9"});
    return 1;
  }
  void cancel(uint64_t) override {}
};

TEST(StoreRelayCapTest, CapsTheBodyEvenWhenTheClientDoesNot) {
  GenerousClient client;
  FakeMainLoop loop;
  std::string text;
  StoreRelay::perform(client, loop, request("GET", "/price?item=x", std::nullopt, "1"),
                      [&](int, std::string t) { text = std::move(t); });
  // The loop is never run here: the client answered inside send(), and perform() passed that on at
  // once. Only the refusal of an empty request was seen to wait for a later turn.
  EXPECT_EQ(text, std::string(16384, 'b'));
}

}  // namespace
}  // namespace kavo
