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
// The same file keeps the game window's remembered frame (window_frame.h), in a group of its own
// named after the window's autosave name, with the integer keys x, y, width and height:
//   [KavoDashMainWindow]
//   x=160
//   y=84
//   width=1171
//   height=759
//
// Thread rules: main thread only.
#pragma once

#include <map>
#include <string>

#include "desktop/settings.h"
#include "gtk/gobject_ptr.h"
#include "gtk/window_frame.h"

namespace kavo {

class FileSystem;

class KeyFileSettings final : public Settings, public WindowFrameStore {
 public:
  // The store at `path`; defaultPath() is the one the program uses. Writes go through `files`
  // (tests pass one that fails on demand), which must outlive the store.
  explicit KeyFileSettings(std::string path);
  KeyFileSettings(std::string path, FileSystem& files);
  static std::string defaultPath();
  const std::string& path() const { return path_; }

  void registerDefault(const std::string& key, bool value) override;
  std::optional<bool> getBool(const std::string& key) const override;
  std::optional<std::string> getString(const std::string& key) const override;
  void setBool(const std::string& key, bool value) override;
  void setString(const std::string& key, const std::string& value) override;

  // WindowFrameStore. A group with any of the four keys missing or not a whole number reads as
  // no frame.
  std::optional<WindowFrame> loadFrame(const std::string& name) const override;
  void saveFrame(const std::string& name, const WindowFrame& frame) override;

 private:
  // The stored value of `key` parsed as a GVariant, or null when absent or unreadable.
  GVariant* storedValue(const std::string& key) const;
  void store(const std::string& key, GVariant* value);
  // Rewrites the whole file from memory, atomically; a failure is logged.
  void writeFile();

  std::string path_;
  FileSystem& files_;
  GKeyFilePtr file_;
  std::map<std::string, bool> defaults_;
};

}  // namespace kavo
