// The shell's saves on their way to disk: checked saves are written one at a time by a
// SaveWriter, and a save that arrives while one is being written waits for that write to end.
// Further saves arriving meanwhile replace the waiting one, so a page that sends saves faster than
// the disk takes them has only its latest one written, and cannot keep the main loop busy with
// writes. Whatever needs the latest save on disk calls settle(), which waits for the write in
// flight and writes the waiting save first.
//
// While held (the quit's wait for the game's last save), saves are not written but kept: a save
// handed over unread (add()) is kept unread, the latest replacing the others, and is read, checked
// and written by the next settle(). A flood queued ahead of the game's answer then costs little
// more than its delivery. When the latest kept save turns out to be refused, the latest save
// accepted before it is written instead.
//
// Used from the main thread only; the listener's calls come on the main thread too, from the loop
// or from inside the queue's own calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "save/save_store.h"
#include "save/save_text.h"
#include "save/save_writer.h"

namespace kavo {

class SaveQueue {
 public:
  struct Listener {
    // A save was refused by SaveStore::check() and is dropped.
    std::function<void(const SaveError& refusal)> refused;
    // A write ended (see SaveWriter::Done); the queue goes on with the waiting save after this.
    SaveWriter::Done written;
  };
  // Makes the writer on the first write: the queue can be made before the main loop is known.
  using WriterFactory = std::function<std::unique_ptr<SaveWriter>()>;

  SaveQueue(WriterFactory makeWriter, Listener listener);
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Reads and checks `save` now (also while held) and writes it, or keeps it as the waiting save.
  void accept(std::shared_ptr<SaveText> save);
  // The same, except that while held the save is kept unread in place of the last one so kept.
  void add(std::shared_ptr<SaveText> save);

  // Keeps saves from being written until release() (a settle() writes them all the same).
  void hold() { holding_ = true; }
  // Writes saves as they come again. What was kept waits for the next settle() or the end of the
  // write in flight.
  void release() { holding_ = false; }
  bool holding() const { return holding_; }

  // Writes every save accepted or kept, held or not, and waits for the disk: the latest one is on
  // disk on return, and every write has been reported to the listener.
  void settle();

 private:
  // Starts writing the waiting save (reading the one kept unread first), unless a write is in
  // flight: the end of that one starts it.
  void writeWaiting();
  void written(size_t bytes, const std::optional<SaveError>& error);
  SaveWriter& writer();

  WriterFactory makeWriter_;
  Listener listener_;
  bool holding_ = false;
  // The latest accepted save not yet written.
  std::shared_ptr<SaveText> waiting_;
  // The latest save handed over unread while held, newer than waiting_.
  std::shared_ptr<SaveText> unread_;
  // Made on the first write; destroyed with the queue, waiting for a write in flight.
  std::unique_ptr<SaveWriter> writer_;
};

}  // namespace kavo
