// What a killed run of the updater leaves behind, and the locks that tell it apart from what a
// running copy is using. The updater's own items are, in the temporary folder, the download
// "twupdate-<UUID>.tar.xz", the unpack folder "twupdate-mnt-<UUID>" and the relaunch script
// "twupdate-<UUID>.sh" (UUID in upper-case hex with hyphens), and beside the application folder
// its staging folder (".<name>.update") and the ".old" copy of the two-rename swap. Nothing else
// is ever touched: not other files in the shared temporary folder, not other programs' folders.
//
// Whoever uses an item holds a shared flock on it (on the item itself, or for a file that another
// part creates, such as the download, on a companion "<item>.lock" made before it); a start takes
// the lock exclusively without waiting and removes only what it could lock, so two copies of the
// program never remove each other's items in flight. The shared temporary folder is never
// locked as a whole.
//
// Any thread; the sweep does blocking file work and belongs off the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::Leftovers {

// A shared lock on one item, held until the value is destroyed. A companion lock file (made by
// holdCompanion) is removed when the value is destroyed.
class Hold {
 public:
  Hold() = default;
  Hold(Hold&& other) noexcept;
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold();

  bool held() const { return fd_ >= 0; }
  // Gives up the lock at once (removing a companion lock file).
  void release();
  // Keeps the lock until the process ends (the descriptor is closed on exec, so no program this
  // one starts inherits it).
  void keepUntilExit();

 private:
  friend Hold hold(const std::string& path);
  friend Hold holdCompanion(const std::string& item);
  int fd_ = -1;
  std::string removeOnRelease_;
};

// Locks the existing item `path` (a file or folder, not followed when it is a link); not held
// when it does not exist or cannot be opened.
Hold hold(const std::string& path);
// Makes and locks `item` + ".lock", for an item that does not exist yet.
Hold holdCompanion(const std::string& item);

// Whether `name` is one of the updater's own items in the temporary folder (see above).
bool isTempItem(std::string_view name);

// Removes the updater's leftovers that nobody holds: the items in `tempDir` (with their companion
// lock files), and when `currentApp` is given, its staging folder and ".old" copy. Gives the
// removed paths.
std::vector<std::string> sweep(const std::string& tempDir,
                               const std::optional<std::string>& currentApp);

}  // namespace kavo::Leftovers
