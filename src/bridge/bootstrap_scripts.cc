#include "bridge/bootstrap_scripts.h"

#include <cstddef>
#include <optional>

#include "bridge/js_string.h"
#include "embedded/bridge/bootstrap_js.h"
#include "embedded/bridge/style_js.h"

namespace kavo {
namespace {

// bridge/bootstrap.js is a template that is itself valid script. Three places are marked in it:
// the save's literal replaces kSavePlaceholder, the version's literal kVersionPlaceholder, and
// the text between kReleaseBegin and kReleaseEnd (the line that turns off the context menu) is
// kept outside debug mode only, so that the page keeps its context menu for inspecting. The
// markers themselves never reach the page. The template is cut at the markers here, at compile
// time, and a template that lacks one, holds one twice or has them out of order does not build.
constexpr std::string_view kTemplate = embedded::kBootstrapJs;
constexpr std::string_view kSavePlaceholder = "/*@save*/null";
constexpr std::string_view kVersionPlaceholder = "/*@version*/''";
constexpr std::string_view kReleaseBegin = "/*@release{*/";
constexpr std::string_view kReleaseEnd = "/*}@*/";

// Where `marker` first occurs in the template at or after `from`, or npos. A plain loop: the
// library's find goes through char_traits::find, which GCC cannot evaluate at compile time when
// the undefined-behaviour sanitizer instruments it.
constexpr size_t findFrom(std::string_view marker, size_t from) {
  for (size_t at = from; at + marker.size() <= kTemplate.size(); ++at) {
    size_t i = 0;
    while (i < marker.size() && kTemplate[at + i] == marker[i]) ++i;
    if (i == marker.size()) return at;
  }
  return std::string_view::npos;
}

// Where the one occurrence of `marker` in the template starts; npos unless it occurs just once.
constexpr size_t findOnce(std::string_view marker) {
  const size_t at = findFrom(marker, 0);
  if (at == std::string_view::npos) return at;
  return findFrom(marker, at + 1) == std::string_view::npos ? at : std::string_view::npos;
}

constexpr size_t kSaveAt = findOnce(kSavePlaceholder);
constexpr size_t kVersionAt = findOnce(kVersionPlaceholder);
constexpr size_t kReleaseBeginAt = findOnce(kReleaseBegin);
constexpr size_t kReleaseEndAt = findOnce(kReleaseEnd);
static_assert(kSaveAt != std::string_view::npos && kVersionAt != std::string_view::npos &&
                  kReleaseBeginAt != std::string_view::npos &&
                  kReleaseEndAt != std::string_view::npos,
              "bootstrap.js must hold each of its markers exactly once");
static_assert(kSaveAt < kVersionAt && kVersionAt < kReleaseBeginAt &&
                  kReleaseBeginAt < kReleaseEndAt,
              "bootstrap.js must hold its markers in the order save, version, release part");

// The fixed text around the two literals and the release-only part.
constexpr std::string_view kHead = kTemplate.substr(0, kSaveAt);
constexpr std::string_view kMiddle = kTemplate.substr(
    kSaveAt + kSavePlaceholder.size(), kVersionAt - kSaveAt - kSavePlaceholder.size());
constexpr std::string_view kTail =
    kTemplate.substr(kVersionAt + kVersionPlaceholder.size(),
                     kReleaseBeginAt - kVersionAt - kVersionPlaceholder.size());
constexpr std::string_view kNoContextMenu = kTemplate.substr(
    kReleaseBeginAt + kReleaseBegin.size(), kReleaseEndAt - kReleaseBeginAt - kReleaseBegin.size());
constexpr std::string_view kEnd = kTemplate.substr(kReleaseEndAt + kReleaseEnd.size());

// The script stays ASCII only if its fixed text is (see bootstrapScript).
constexpr bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
static_assert(isAscii(kTemplate), "bootstrap.js must be ASCII");

constexpr std::string_view kNull = "null";

// Writes the script with the save's and the version's literals in the forms given; gives false
// when either text is not UTF-8.
bool writeScript(std::string& script, std::optional<std::string_view> saveText,
                 std::string_view version, std::string_view menuLine, LiteralForm saveForm,
                 LiteralForm versionForm) {
  // The literals are written in room past the end of the script; what they leave unused is
  // reused by the pieces that follow, so the script is built without growing.
  script.clear();
  script.reserve(kHead.size() + (saveText ? jsStringRoom(saveText->size()) : kNull.size()) +
                 kMiddle.size() + jsStringRoom(version.size()) + kTail.size() + menuLine.size() +
                 kEnd.size());
  script.append(kHead);
  bool utf8 = true;
  if (saveText) {
    utf8 = appendScriptLiteral(script, *saveText, saveForm);
  } else {
    script.append(kNull);
  }
  script.append(kMiddle);
  utf8 = appendScriptLiteral(script, version, versionForm) && utf8;
  script.append(kTail);
  script.append(menuLine);
  script.append(kEnd);
  return utf8;
}

}  // namespace

std::string bootstrapScript(std::optional<std::string_view> saveText, std::string_view version,
                            bool debug) {
  const std::string_view menuLine = debug ? std::string_view() : kNoContextMenu;
  std::string script;
  if (!writeScript(script, saveText, version, menuLine, LiteralForm::kSave,
                   LiteralForm::kAsciiJson)) {
    // Text that is not UTF-8 (which the save store never hands out) takes jsString's form for
    // both literals, which replaces what cannot be read.
    writeScript(script, saveText, version, menuLine, LiteralForm::kJson, LiteralForm::kJson);
  }
  return script;
}

std::string_view styleScript() { return embedded::kStyleJs; }

}  // namespace kavo
