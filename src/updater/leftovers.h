// What a killed run of the updater leaves behind, and the locks that tell it apart from what a
// running copy is using. The updater's own item in the temporary folder is its private working
// folder "twupdate-<UUID>" (UUID in upper-case hex with hyphens, mode 0700), which holds the
// download, the unpack folder and the relaunch script of one update; earlier versions put the
// download "twupdate-<UUID>.tar.xz", the unpack folder "twupdate-mnt-<UUID>" and the script
// "twupdate-<UUID>.sh" straight into the temporary folder, and those names are swept too. Beside
// the application folder the items are its staging folder (".<name>.update"), the ".old" copy of
// the two-rename swap and the install lock (".<name>.lock"). Nothing else is ever touched: not
// other files in the shared temporary folder, not other programs' folders, and of the working
// folders only those the running user owns.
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
  friend Hold holdExclusive(const std::string& path, int* error);
  friend std::optional<std::string> makeWorkFolder(const std::string& tempDir, Hold* inUse,
                                                   std::string* error);
  int fd_ = -1;
  std::string removeOnRelease_;
};

// Locks the existing item `path` (a file or folder, not followed when it is a link); not held
// when it does not exist or cannot be opened.
Hold hold(const std::string& path);
// Makes and locks `item` + ".lock", for an item that does not exist yet.
Hold holdCompanion(const std::string& item);
// Makes (when missing) and locks the file `path` exclusively without waiting; the file is removed
// when the hold is released. Not held when another process holds it (*error EWOULDBLOCK) or it
// can't be made or locked (*error the errno value).
Hold holdExclusive(const std::string& path, int* error);

// Makes the private working folder of one update in `tempDir`: "twupdate-<UUID>" with a fresh
// UUID, created with mode 0700 and never an existing one, and holds it in *inUse. Gives its path,
// or nothing with *error set to a sentence saying why it couldn't be made.
std::optional<std::string> makeWorkFolder(const std::string& tempDir, Hold* inUse,
                                          std::string* error);

// Whether `name` is one of the updater's own items in the temporary folder (see above).
bool isTempItem(std::string_view name);

// Removes the updater's leftovers that nobody holds: the items in `tempDir` (with their companion
// lock files; working folders only when they are real folders of the running user), and when
// `currentApp` is given and no copy holds its install lock, its staging folder, ".old" copy and
// the lock file. Gives the paths that are really gone (an item that couldn't be removed is not
// among them).
std::vector<std::string> sweep(const std::string& tempDir,
                               const std::optional<std::string>& currentApp);

}  // namespace kavo::Leftovers
