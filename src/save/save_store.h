// The game's save: one JSON document kept in one folder as two files, "save.json" (the last
// accepted text, byte for byte) and "save.json.bak" (the file as it was before the latest accepted
// write). A text is accepted only when it is at most kLimit bytes and a JSON object or array
// nested at most kMaxDepth levels deep.
//
// Every write is durable, not only atomic: the new text reaches the disk in a temporary file
// before it is renamed over "save.json", and the folder is synced after, so a crash or power cut
// leaves the old save or the new one, never an empty or torn file. The backup is made the same
// way, so the previous backup stays in place until its replacement is complete.
//
// Whatever sits where a save should be, the store never blocks on it and never deletes it:
// anything but a regular file (a FIFO, socket, device or folder) is not opened and counts as
// unreadable when reading; the next accepted save moves it aside whole, as
// "save.json.unusable-<time>" (or "save.json.bak.unusable-<time>"), says so in one error notice,
// and is written all the same.
//
// A damaged "save.json" (a regular file that reading would not accept) never becomes the backup:
// the read that passes it over, or else the next save, renames it "save.json.damaged-<time>" and
// says so; the newest three such files are kept.
//
// A durable write that dies between its temporary file and the rename leaves that file behind.
// The first read() of a store removes such leftovers of its own two files (and nothing else),
// unless a writer in another copy of the program is in the middle of a save.
//
// A SaveStore is a small copyable value: the folder, the file system it works on and where it
// reports what it found. It keeps no cache and no open file; every call goes to the disk. Not safe
// for concurrent use: the program reads and writes one store from one thread at a time (the main
// thread, and the save writer's worker while no read runs).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/file_system.h"

namespace kavo {

// Why a save was refused or could not be stored.
struct SaveError {
  enum class Kind {
    kTooLarge,     // the text is longer than SaveStore::kLimit bytes; byteCount holds its length
    kInvalidJSON,  // the text is not JSON, or its top-level value is not an object or array
    kTooDeep,      // valid JSON nested more than SaveStore::kMaxDepth levels deep
    kFileSystem,   // the folder or the file could not be written; message says why
  };

  Kind kind;
  long long byteCount = 0;
  std::string message;

  // A lower-case sentence for the log, e.g. "save is too large (5242884 bytes, limit 5242880)".
  std::string description() const;
};

// Where a store reports what it met on disk and dealt with, in the shape of the log facility: a
// sentence, and whether it is an error line. The store writes no log of its own.
using SaveNotices = std::function<void(std::string_view message, bool error)>;

class SaveStore {
 public:
  // The largest save in bytes, for texts to write and for files to read.
  static constexpr size_t kLimit = 5242880;
  // The deepest nesting of a save (the top-level container is level 1), for texts to write and
  // for files to read. The page reads its save back with JSON.parse and walks it with its own
  // code; in WebKitGTK 2.4x JSON.parse reads more than 65,000 levels but JSON.stringify already
  // stops near 45,000, and a page's own recursive code overflows its stack far sooner. A save the
  // page cannot read back loses the player's progress at the next load, so the store keeps a
  // wide margin under all of these, and a file on disk nested deeper counts as damaged.
  static constexpr size_t kMaxDepth = 512;

  // The folder named by KAVO_SAVE_DIR when it is set and not empty (a leading tilde expanded, a
  // relative path taken from the current folder), else "Kavo Dash" in the user's data folder.
  // Reads the environment now; touches no file.
  static std::string defaultDirectory();

  // "Kavo Dash" in the user's data folder: defaultDirectory() when KAVO_SAVE_DIR is not set.
  static std::string standardDirectory();

  // `fs` must outlive the store. `notices` may be empty: nothing is reported then.
  explicit SaveStore(std::string dir, FileSystem& fs = FileSystem::real(),
                     SaveNotices notices = {});

  const std::string& dir() const { return dir_; }

  // The current save: the exact bytes of "save.json", or of "save.json.bak" when "save.json" is
  // missing, unreadable, over the limit, not a JSON object or array, nested deeper than
  // kMaxDepth, or not UTF-8; nothing when neither file passes. A file that is there but not a
  // regular file is reported as an error notice. A regular "save.json" that does not pass is set
  // aside as "save.json.damaged-<time>" and reported in one error notice ("save.json was damaged;
  // started from the backup ..."). The first call on a store removes leftover temporary files
  // first (reported as ordinary notices); otherwise it changes no file.
  std::optional<std::string> read() const;

  // Notices held back in order, each a sentence and whether it is an error.
  using HeldNotices = std::vector<std::pair<std::string, bool>>;
  // read() for a thread other than the one that owns the store: its notices are appended to
  // `held` instead of given out, for report() to give on the owning thread. Nothing else may use
  // the store until it returns.
  std::optional<std::string> read(HeldNotices* held) const;
  // Gives notices held by read(held) to the store's notices, in their order.
  void report(const HeldNotices& held) const;

  // The refusals of write() (kTooLarge, checked first, then kInvalidJSON and kTooDeep in the same
  // single pass) without touching the disk: nothing means write() would try to store `text`.
  static std::optional<SaveError> check(std::string_view text);

  // Stores `text` as the new save. Nothing means it was accepted and is on disk. Refusals
  // (those of check()) touch nothing on disk. Otherwise the folder is created with its parents,
  // whatever is not a regular file at "save.json" or "save.json.bak" is moved aside (see above),
  // the current "save.json" is copied to "save.json.bak" when it is a save that read() would
  // accept, else set aside as damaged (a failed copy is ignored: the backup then holds an older
  // save or is missing), and "save.json" is replaced; a kFileSystem error leaves the previous
  // save in place (see FileSystem::writeFileDurably for the one exception).
  std::optional<SaveError> write(std::string_view text) const;

  // write() for a text that check() has accepted, without checking it again: a save of several
  // MiB is validated once on its way to the disk.
  std::optional<SaveError> writeChecked(std::string_view text) const;
  // writeChecked() for a thread other than the one that owns the store, its notices held as by
  // read(held). Not to be run beside another write or a read of the same store.
  std::optional<SaveError> writeChecked(std::string_view text, HeldNotices* held) const;

 private:
  // How many damaged saves set aside are kept, the newest ones.
  static constexpr size_t kDamagedKept = 3;

  void notify(const std::string& message, bool error) const;
  void notifyOrHold(HeldNotices* held, std::string message, bool error) const;
  // `base` followed by the current time, with a number added when that name is taken or would
  // not sort after `after`.
  std::string freeName(std::string_view base, std::string_view after = {}) const;
  // Renames "save.json" to "save.json.damaged-<time>" and removes all but the newest
  // kDamagedKept such files; gives what to add to the line that reports it.
  std::string setAsideDamaged(HeldNotices* held) const;
  // Renames the file `name`, of `kind`, to "<name>.unusable-<time>" and reports it; gives the
  // error sentence when it could not be moved.
  std::optional<std::string> moveObstacleAside(std::string_view name, EntryKind kind,
                                               HeldNotices* held) const;

  // Whether "save.json" is still the file this store (or a copy of it) wrote last, which needs
  // no second look before it becomes the backup.
  bool stillWrittenByUs(const std::string& savePath) const;
  void rememberWritten(const std::string& savePath) const;

  std::string dir_;
  FileSystem* fs_;
  SaveNotices notices_;
  // The identity of the "save.json" written last, shared by the copies of a store (the save
  // writer's worker writes through a copy).
  struct Written;
  std::shared_ptr<Written> written_;
  // Whether this store has looked for leftover temporary files yet.
  mutable bool swept_ = false;
};

}  // namespace kavo
