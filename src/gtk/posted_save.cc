#include "gtk/posted_save.h"

#include <utility>

#include "embedded/save/plain_save_js.h"
#include "gtk/gobject_ptr.h"

namespace kavo {
namespace {

// The plain-save helper (save/plain_save.js) in `context`. WebKit delivers every posted value to
// one script context of the shell's process, which it replaces with a new one once the old has
// been idle for some seconds: the helper is compiled on a context's first message and kept on
// its global object, so the messages after it only call it. The value reaching the helper is
// WebKit's structured clone of what the page posted, so no page code (getters, proxies,
// prototypes) runs in that context and nothing of the page's can replace the helper.
GObjectPtr<JSCValue> plainSaveHelper(JSCContext* context) {
  GObjectPtr<JSCValue> helper =
      GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context, kPlainSaveHelperName));
  if (helper && jsc_value_is_function(helper.get())) return helper;
  helper = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(
      context, embedded::kPlainSaveJs.data(), static_cast<gssize>(embedded::kPlainSaveJs.size())));
  if (!helper || !jsc_value_is_function(helper.get())) return {};
  jsc_context_set_value(context, kPlainSaveHelperName, helper.get());
  return helper;
}

// The "json" text of a plain save, kept as the script value and turned into UTF-8 on the first
// read. The value holds its script context alive, so the text stays readable after the message.
class PostedSaveText final : public SaveText {
 public:
  explicit PostedSaveText(GObjectPtr<JSCValue> json) : json_(std::move(json)) {}

  std::string_view read() override {
    if (json_) {
      // Unpaired surrogates were ruled out by the helper, so the conversion to UTF-8 is whole.
      bytes_.reset(jsc_value_to_string_as_bytes(json_.get()));
      json_ = {};
    }
    gsize size = 0;
    const auto* data =
        bytes_ ? static_cast<const char*>(g_bytes_get_data(bytes_.get(), &size)) : nullptr;
    return data != nullptr ? std::string_view(data, size) : std::string_view();
  }

 private:
  GObjectPtr<JSCValue> json_;
  GBytesPtr bytes_;
};

}  // namespace

std::shared_ptr<SaveText> plainSaveText(JSCValue* body) {
  if (body == nullptr || !jsc_value_is_object(body) ||
      !jsc_value_object_has_property(body, "json")) {
    return nullptr;
  }
  JSCContext* context = jsc_value_get_context(body);
  const GObjectPtr<JSCValue> helper = plainSaveHelper(context);
  std::shared_ptr<SaveText> text;
  if (helper) {
    GObjectPtr<JSCValue> json = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(helper.get(), JSC_TYPE_VALUE, body, G_TYPE_NONE));
    if (json && jsc_value_is_string(json.get())) {
      text = std::make_shared<PostedSaveText>(std::move(json));
    }
  }
  jsc_context_clear_exception(context);
  return text;
}

}  // namespace kavo
