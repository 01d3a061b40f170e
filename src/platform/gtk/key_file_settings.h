// The user settings store on a GLib key file: $XDG_CONFIG_HOME/kavo-dash/settings.ini (by default
// ~/.config/kavo-dash/settings.ini), one group [Settings], one key per setting. Each value is
// written in GVariant text form (true, false, 'some text'), the same form GSettings' key-file
// backend uses, so that a value keeps its type across restarts and a stored value of another type
// reads as nothing, as the Settings interface asks.
//
// The file is read once, at construction; every change rewrites the whole file atomically
// (temporary file, sync, rename) so that a crash leaves the old or the new file, never a torn one.
// A missing or unreadable file starts an empty store; a failed write is logged and the value is
// kept in memory for the rest of the run. Registered defaults live in memory only.
//
// Thread rules: main thread only.
#pragma once

#include <map>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/settings.h"

namespace kavo {

class KeyFileSettings final : public Settings {
 public:
  // The store at `path`; defaultPath() is the one the program uses.
  explicit KeyFileSettings(std::string path);
  static std::string defaultPath();

  void registerDefault(const std::string& key, bool value) override;
  std::optional<bool> getBool(const std::string& key) const override;
  std::optional<std::string> getString(const std::string& key) const override;
  void setBool(const std::string& key, bool value) override;
  void setString(const std::string& key, const std::string& value) override;

 private:
  // The stored value of `key` parsed as a GVariant, or null when absent or unreadable.
  GVariant* storedValue(const std::string& key) const;
  void store(const std::string& key, GVariant* value);

  std::string path_;
  GKeyFilePtr file_;
  std::map<std::string, bool> defaults_;
};

}  // namespace kavo
