// The fast path of a posted save on WebKitGTK: the "json" text of a plain save is taken out of the
// posted value by the helper save/plain_save.js and handed on unread, so that a save of several
// MiB never makes the round trip through JSON and a save that a later one replaces is never turned
// into UTF-8 at all. Main thread only.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string_view>

#include "save/save_text.h"

namespace kavo {

// The global name under which a script context of posted values keeps the plain-save helper.
inline constexpr char kPlainSaveHelperName[] = "kavoPlainSave";

// The "json" text of the posted value `body` when it is a plain save (see save/plain_save.js),
// not yet read; null for any other value, which then takes the general path.
std::shared_ptr<SaveText> plainSaveText(JSCValue* body);

}  // namespace kavo
