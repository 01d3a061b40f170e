// Files on disk behind one narrow interface, so that code which must survive a failing disk (the
// save store) can be tested by making a chosen step fail instead of hoping for a full disk.
// FileSystem::real() speaks POSIX (posix_file_system.cc); the tests' FaultyFileSystem wraps
// another file system and fails the steps a test picks.
//
// The interface has two layers. The steps are virtual, each one system operation reporting 0 or an
// errno value. The durable operations are not virtual: they combine the steps into the sequence
// "write a temporary file beside the target, sync it, rename it over the target, sync the folder",
// remove the temporary file on every failure, and turn errno values into readable sentences. Since
// the sequence lives above the steps, a fault injected into any step exercises the same clean-up
// code that runs on a real disk.
//
// Thread rules: the real file system keeps no state and may be used from any thread at once.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"

namespace kavo {

// What a path names, following symbolic links.
enum class EntryKind {
  kNone,     // nothing (or a link to nothing)
  kRegular,  // a regular file
  kFolder,   // a folder
  kOther,    // a FIFO, socket or device: never opened, since opening or reading one may block
};

// One entry of a folder, as the folder holds it: a symbolic link is described, never followed.
struct FolderEntry {
  std::string name;
  int statError = 0;    // 0, or the errno value of fstatat(2) (the entry went meanwhile)
  struct stat st = {};  // what fstatat(2) without following a link said, when statError is 0
};

// The advisory lock (flock) of a folder, held until the value is destroyed. Durable writes hold
// the folder's lock shared while their temporary file exists; removing leftover temporary files
// takes it exclusively, so that two copies of the program sharing a folder never remove each
// other's files in flight. Not held (held() false) when the folder could not be opened or locked.
class FolderLock {
 public:
  FolderLock() = default;
  // Takes over the open folder `fd`, on which the lock is held; closing it releases the lock.
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // A lock not held, for the errno value that stopped it.
  static FolderLock failed(int error) {
    FolderLock lock;
    lock.error_ = error;
    return lock;
  }
  bool held() const { return fd_.valid(); }
  // Why the lock is not held (EWOULDBLOCK: another holder has it); 0 when it is.
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

// The room left on the file system that holds a folder.
struct FreeSpace {
  uint64_t bytes = 0;       // what an unprivileged writer may still use
  uint64_t fileSystem = 0;  // tells file systems apart: equal for two folders on the same one
};

class FileSystem {
 public:
  virtual ~FileSystem();

  // The process's real file system. Lives for the whole process.
  static FileSystem& real();

  // ---- Durable operations. Each gives nothing on success, else one sentence that names the
  // ---- target and the system's reason, e.g. "could not write /x/save.json: No space left on
  // ---- device".

  // Creates the folder `path` and any missing parents. Succeeds when it already exists.
  std::optional<std::string> createDirectories(const std::string& path);

  // Replaces the file `path` with `bytes` so that a crash or power cut at any moment leaves either
  // the old file or the complete new one: the bytes go to a temporary file with a fresh UUID name
  // in the same folder, which is synced, renamed over `path`, and then the folder is synced. On
  // failure the temporary file is removed and `path` keeps its old content, except when only the
  // final folder sync fails: the new content is then in place but may not survive a power cut.
  std::optional<std::string> writeFileDurably(const std::string& path, std::string_view bytes);

  // Replaces the file `to` with a copy of the file `from`, in the same way as writeFileDurably:
  // `to` keeps its old content until the copy is complete and synced.
  std::optional<std::string> copyFileDurably(const std::string& from, const std::string& to);

  // True when `name` is the name writeFileDurably or copyFileDurably gives the temporary file for
  // a target named `target` in the same folder: "." + target + "." + a UUID + ".tmp".
  static bool isTemporaryNameFor(std::string_view name, std::string_view target);

  // Removes from `folder` the temporary files that durable writes of the files named in
  // `targets` left behind when the process died before renaming them, whatever their age, and
  // nothing else. Skipped when another writer holds the folder's lock (its temporary file is in
  // flight). Gives the names removed.
  std::vector<std::string> removeLeftoverTemporaries(const std::string& folder,
                                                     const std::vector<std::string>& targets);

  // Replaces the file `to` with the content that the file `from` has now, for a caller that only
  // ever replaces `from` by renaming a new file over it (as writeFileDurably does), never by
  // writing into it. When `from` is a regular file with no other name, `to` becomes a second name
  // of that file: no bytes are written or synced again, and the next replacement of `from` leaves
  // `to` the only name of the old content, exactly as a copy would. Otherwise, or when the file
  // system cannot link, the same as copyFileDurably. Either way `to` keeps its old content until
  // the new one is complete.
  std::optional<std::string> keepCopyDurably(const std::string& from, const std::string& to);

  // ---- Steps.

  // The one way folders are listed: a folder is opened (openFolder, or openFolderAt inside an
  // open one, which never goes through a link), its entries are read from the open descriptor
  // (readFolder), and the entries' own files and folders are reached with the *at calls on that
  // descriptor, so a path changed under the caller (a folder replaced by a link) is never
  // followed out of the tree it walks.

  // Opens the folder `path` (following symbolic links) for listing and for *at calls.
  virtual int openFolder(const std::string& path, UniqueFd* folder) = 0;

  // Opens the folder `name` in the open folder `dirfd` (AT_FDCWD: `name` is a path) for listing
  // and for *at calls; ELOOP or ENOTDIR when `name` itself is a symbolic link, whatever it points
  // to.
  virtual int openFolderAt(int dirfd, const std::string& name, UniqueFd* folder) = 0;

  // The entries of the open folder `dirfd` ("." and ".." left out), sorted by name in byte order,
  // each described without following a link; 0, or the errno value of a listing that failed
  // (*entries is then empty). Reads the folder from its start whatever was read before; one
  // listing of a descriptor at a time (the listing moves the descriptor's position).
  virtual int readFolder(int dirfd, std::vector<FolderEntry>* entries) = 0;

  // Not a step of its own: the names of the entries in the folder `path` ("." and ".." left
  // out) in byte order, through openFolder and readFolder; empty when it cannot be read.
  std::vector<std::string> listFolder(const std::string& path);

  // The whole content of the regular file `path`, read in one pass with its size known up front;
  // nothing when it cannot be opened or read, is not a regular file, or holds more than `limit`
  // bytes (such a file is refused without reading it). Anything but a regular file is refused
  // without being opened, and the file is opened without blocking, so a FIFO or device put in
  // its place can never stall the caller.
  virtual std::optional<std::string> readFile(const std::string& path, size_t limit) = 0;

  // What `path` names (stat(2)); never opens it.
  virtual EntryKind kindOf(const std::string& path) = 0;

  // Takes the lock of the folder `path` (see FolderLock), shared or exclusive. Never waits: a
  // lock that another holder keeps is not held.
  virtual FolderLock lockFolder(const std::string& path, bool exclusive) = 0;

  // Creates the folder `path` and any missing parents, syncing the parent of every folder it
  // creates; 0 also when the folder already exists. ENOTDIR when something else is in the way.
  virtual int makeDirectories(const std::string& path) = 0;

  // Creates the new file `path` (EEXIST when something is already there), writes all of `bytes`
  // and syncs it to the disk. On any failure other than EEXIST the file may be left at `path`
  // holding part of the bytes; the caller removes it.
  virtual int writeNewFile(const std::string& path, std::string_view bytes) = 0;

  // Like writeNewFile, with the content of the regular file `from`; EINVAL (EISDIR for a folder)
  // without opening it when `from` is not a regular file.
  virtual int copyToNewFile(const std::string& from, const std::string& to) = 0;

  // Makes the new name `to` for the regular file `from` (EEXIST when something is already at
  // `to`), only when `from` has no other name (EMLINK when it has). Any other errno value means
  // the link was not made and nothing changed; file systems without hard links give one. The
  // default links nothing (ENOTSUP), so callers copy instead; FaultyFileSystem keeps that default,
  // which sends its callers down the copy steps it can fail.
  virtual int linkNewFile(const std::string& from, const std::string& to);

  // Renames `from` to `to`, replacing `to` in one step (rename(2)).
  virtual int renameFile(const std::string& from, const std::string& to) = 0;

  // Syncs the folder's entries to the disk, so that a rename into it survives a power cut. A file
  // system that cannot sync folders counts as success.
  virtual int syncDirectory(const std::string& path) = 0;

  // Removes the file `path`.
  virtual int removeFile(const std::string& path) = 0;

  // The free space of the file system holding `path` (statvfs(3)); nothing when it cannot be
  // told, which callers take as "no check possible". The default tells nothing.
  virtual std::optional<FreeSpace> freeSpace(const std::string& path);

 private:
  // Renames the finished temporary file over `target` and syncs the folder; removes the temporary
  // file when the rename fails.
  std::optional<std::string> moveIntoPlace(const std::string& temp, const std::string& target);
  // The folder's lock, shared, for a durable write into it; waits a little for a clean-up that
  // holds it, then goes on without it.
  FolderLock lockForWriting(const std::string& folder);
};

// The readable text of an errno value, e.g. "No space left on device".
std::string errorText(int error);

}  // namespace kavo
