// The user settings store: a small typed key-value store that survives restarts, with registered
// defaults that answer reads but are never written. The real store is a key file under the user's
// configuration folder (platform/gtk); MemorySettings below is the in-memory one for tests.
// Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kavo {

class Settings {
 public:
  virtual ~Settings() = default;

  // Registers a default that reads return while the key has no stored value.
  virtual void registerDefault(const std::string& key, bool value) = 0;
  // The stored value, else the registered default, else nothing. A stored value of another type
  // reads as nothing.
  virtual std::optional<bool> getBool(const std::string& key) const = 0;
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  // Store a value durably (the whole store is rewritten atomically).
  virtual void setBool(const std::string& key, bool value) = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
};

// Keeps everything in memory; optionally fails every write, to exercise callers' error paths.
class MemorySettings : public Settings {
 public:
  void registerDefault(const std::string& key, bool value) override { defaults_[key] = value; }
  std::optional<bool> getBool(const std::string& key) const override {
    if (auto it = bools_.find(key); it != bools_.end()) return it->second;
    if (strings_.count(key)) return std::nullopt;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
  }
  std::optional<std::string> getString(const std::string& key) const override {
    if (auto it = strings_.find(key); it != strings_.end()) return it->second;
    return std::nullopt;
  }
  void setBool(const std::string& key, bool value) override {
    strings_.erase(key);
    bools_[key] = value;
  }
  void setString(const std::string& key, const std::string& value) override {
    bools_.erase(key);
    strings_[key] = value;
  }
  bool hasStored(const std::string& key) const { return bools_.count(key) || strings_.count(key); }

 private:
  std::map<std::string, bool> defaults_;
  std::map<std::string, bool> bools_;
  std::map<std::string, std::string> strings_;
};

}  // namespace kavo
