/*
 * Holds the settings and window frames in one in-memory key file, which the constructor fills from
 * disk and the getters read without going back to it. A set value becomes a GVariant, is printed
 * as text by store() and is parsed back by storedValue(), after which the getter checks its type.
 * Frames skip the GVariant step and are kept as plain integers in a group the caller names. Both
 * kinds of change end in writeFile().
 */
#include "gtk/key_file_settings.h"

#include <glib.h>

#include "util/file_system.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {

namespace {

constexpr const char* kGroup = "Settings";

using GVariantPtr = GBoxPtr<GVariant, g_variant_unref>;

}  // namespace

KeyFileSettings::KeyFileSettings(std::string path)
    : KeyFileSettings(std::move(path), FileSystem::real()) {}

KeyFileSettings::KeyFileSettings(std::string path, FileSystem& files)
    : path_(std::move(path)), files_(files), file_(g_key_file_new()) {
  // A missing file is the normal first run; a damaged one is treated the same way rather than
  // stopping the program over a preference.
  g_key_file_load_from_file(file_.get(), path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

std::string KeyFileSettings::defaultPath() {
  return sys::joinPath(sys::joinPath(sys::userConfigDir(), "kavo-dash"), "settings.ini");
}

void KeyFileSettings::registerDefault(const std::string& key, bool value) {
  defaults_[key] = value;
}

// The caller owns the returned reference, hence the GVariantPtr at each call. No expected type is
// given, so the text alone decides it: true parses as a boolean, 'true' in quotes as a string.
GVariant* KeyFileSettings::storedValue(const std::string& key) const {
  GCharPtr text(g_key_file_get_value(file_.get(), kGroup, key.c_str(), nullptr));
  if (!text) return nullptr;
  return g_variant_parse(nullptr, text.get(), nullptr, nullptr, nullptr);
}

std::optional<bool> KeyFileSettings::getBool(const std::string& key) const {
  if (GVariantPtr value{storedValue(key)}) {
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      return g_variant_get_boolean(value.get()) != FALSE;
    }
    return std::nullopt;
  }
  // A key that is present but unreadable still counts as stored: it hides the default, as a
  // stored value of another type would.
  if (g_key_file_has_key(file_.get(), kGroup, key.c_str(), nullptr)) return std::nullopt;
  // Reached only when the key is absent from the file, so a stored value wins over the default.
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> KeyFileSettings::getString(const std::string& key) const {
  GVariantPtr value{storedValue(key)};
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

void KeyFileSettings::setBool(const std::string& key, bool value) {
  store(key, g_variant_new_boolean(value ? TRUE : FALSE));
}

void KeyFileSettings::setString(const std::string& key, const std::string& value) {
  // GVariant text must be UTF-8; a stray invalid byte is replaced rather than refused.
  GCharPtr valid(g_utf8_make_valid(value.data(), static_cast<gssize>(value.size())));
  store(key, g_variant_new_string(valid.get()));
}

void KeyFileSettings::store(const std::string& key, GVariant* value) {
  // A new GVariant starts with a floating reference; sinking it makes it ours, so the unref in
  // GVariantPtr balances it.
  GVariantPtr owned{g_variant_ref_sink(value)};
  GCharPtr text(g_variant_print(owned.get(), FALSE));
  // Stored raw, because the printed text already carries its own quotes and escapes; storedValue()
  // reads it raw to match.
  g_key_file_set_value(file_.get(), kGroup, key.c_str(), text.get());
  writeFile();
}

std::optional<WindowFrame> KeyFileSettings::loadFrame(const std::string& name) const {
  int values[4];
  const char* const keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    GCharPtr text(g_key_file_get_value(file_.get(), name.c_str(), keys[i], nullptr));
    if (!text) return std::nullopt;
    // Whole numbers only: "12abc", "1.5" or a number beyond int would be a damaged frame.
    gint64 number = 0;
    // The parser refuses surrounding blanks, so they are stripped in place first: "160 " reads as
    // 160. The int limits make the cast below lossless.
    if (!g_ascii_string_to_signed(g_strstrip(text.get()), 10, G_MININT, G_MAXINT, &number,
                                  nullptr)) {
      return std::nullopt;
    }
    values[i] = static_cast<int>(number);
  }
  return WindowFrame{values[0], values[1], values[2], values[3]};
}

// All four numbers are set before the single write, so no file is written with half of a new
// frame.
void KeyFileSettings::saveFrame(const std::string& name, const WindowFrame& frame) {
  g_key_file_set_integer(file_.get(), name.c_str(), "x", frame.x);
  g_key_file_set_integer(file_.get(), name.c_str(), "y", frame.y);
  g_key_file_set_integer(file_.get(), name.c_str(), "width", frame.width);
  g_key_file_set_integer(file_.get(), name.c_str(), "height", frame.height);
  writeFile();
}

void KeyFileSettings::writeFile() {
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file_.get(), &length, nullptr));
  std::optional<std::string> error;
  // "/a/b.ini" needs "/a" created; a bare file name or one directly under the root needs no
  // directory.
  if (const size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 0) {
    error = files_.createDirectories(path_.substr(0, slash));
  }
  // Skipped when the directory could not be made, so the log names the first cause.
  if (!error) error = files_.writeFileDurably(path_, std::string_view(data.get(), length));
  if (error) logLine("settings not saved: " + *error, true);
}

}  // namespace kavo
