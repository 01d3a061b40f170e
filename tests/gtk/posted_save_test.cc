#include "gtk/posted_save.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"

namespace kavo {
namespace {

// Posted values made in a script context of their own, as WebKit makes them in the context it
// delivers script messages to.
class PostedSaveTest : public ::testing::Test {
 protected:
  JSCValue* value(const char* script) {
    values_.push_back(
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context_.get(), script, -1)));
    return values_.back().get();
  }
  std::string read(const std::shared_ptr<SaveText>& text) { return std::string(text->read()); }

  GObjectPtr<JSCContext> context_ = GObjectPtr<JSCContext>::adopt(jsc_context_new());
  std::vector<GObjectPtr<JSCValue>> values_;
};

TEST_F(PostedSaveTest, APlainSaveGivesItsTextAsUtf8AndEverythingElseNothing) {
  const std::shared_ptr<SaveText> text =
      plainSaveText(value(R"(({cmd: 'save', json: '{"name":"Zo\u00e9 \ud83d\ude00"}', v: 2}))"));
  ASSERT_TRUE(text);
  EXPECT_EQ(read(text), "{\"name\":\"Zo\xC3\xA9 \xF0\x9F\x98\x80\"}");
  EXPECT_EQ(read(text), "{\"name\":\"Zo\xC3\xA9 \xF0\x9F\x98\x80\"}");  // the same bytes again

  for (const char* other :
       {"({cmd: 'log', json: '{}'})", "({cmd: 'save', json: '\\ud800'})",
        "({cmd: 'save', json: '{}', extra: {}})", "({cmd: 'save'})", "7", "null"}) {
    EXPECT_FALSE(plainSaveText(value(other))) << other;
  }
  EXPECT_FALSE(plainSaveText(nullptr));
}

// The helper is compiled on a context's first save and kept there: later saves call the kept one,
// and a new context (WebKit makes one after the old has been idle) compiles its own.
TEST_F(PostedSaveTest, TheHelperIsCompiledOncePerContext) {
  const GObjectPtr<JSCValue> before =
      GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context_.get(), kPlainSaveHelperName));
  EXPECT_FALSE(jsc_value_is_function(before.get()));
  ASSERT_TRUE(plainSaveText(value("({cmd: 'save', json: 'first'})")));
  const GObjectPtr<JSCValue> kept =
      GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context_.get(), kPlainSaveHelperName));
  ASSERT_TRUE(jsc_value_is_function(kept.get()));

  // Had the helper been compiled again, this stand-in would not be the one that answers.
  const std::string standIn =
      std::string(kPlainSaveHelperName) + " = function (b) { return 'kept ' + b.json; }";
  value(standIn.c_str());
  const std::shared_ptr<SaveText> second = plainSaveText(value("({cmd: 'save', json: 'second'})"));
  ASSERT_TRUE(second);
  EXPECT_EQ(read(second), "kept second");

  const GObjectPtr<JSCContext> fresh = GObjectPtr<JSCContext>::adopt(jsc_context_new());
  const GObjectPtr<JSCValue> posted = GObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(fresh.get(), "({cmd: 'save', json: 'third'})", -1));
  const std::shared_ptr<SaveText> third = plainSaveText(posted.get());
  ASSERT_TRUE(third);
  EXPECT_EQ(read(third), "third");
}

}  // namespace
}  // namespace kavo
