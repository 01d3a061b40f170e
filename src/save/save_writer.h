// Writes accepted saves to the store away from the main thread, one at a time; SaveQueue
// (save_queue.h) keeps the saves that wait for their turn. A durable write of a save of several
// MiB waits tens of milliseconds for the disk (the file and its folder are synced); on the main
// thread that wait would stop the game's frames and its messages. The main thread hands a checked
// save over and hears on a later turn of its loop how the write went, and it can wait for the
// write in flight whenever the disk must hold the latest save (before the page scripts are rebuilt
// from it, and before the program ends).
//
// Used from the main thread only; the worker touches nothing but the text and a copy of the store.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/main_loop.h"
#include "save/save_store.h"
#include "save/save_text.h"

namespace kavo {

class SaveWriter {
 public:
  // Runs a piece of work on some other thread (a test may run it at once).
  using Background = std::function<void(std::function<void()>)>;
  // Runs each piece of work on a new thread of its own.
  static Background newThread();
  // Hears, on the main thread, how a write went: the text's size in bytes and the store's error,
  // none when the save is on disk. The store's notices of the write have been given just before.
  using Done = std::function<void(size_t bytes, const std::optional<SaveError>& error)>;

  // `store` and `loop` must outlive the writer.
  SaveWriter(const SaveStore& store, MainLoop& loop, Background background);
  // Waits for a write in flight, which then reports nothing.
  ~SaveWriter();
  SaveWriter(const SaveWriter&) = delete;
  SaveWriter& operator=(const SaveWriter&) = delete;

  // A write has started and not been reported yet.
  bool busy() const { return job_ != nullptr; }
  // Starts writing `save`, whose text SaveStore::check() has accepted; `done` runs on a later
  // turn of the loop, or in finish(). REQUIRES: !busy().
  void start(std::shared_ptr<SaveText> save, Done done);
  // Waits for the write in flight, if any, and reports it now.
  void finish();

 private:
  struct Job;
  static void run(const std::shared_ptr<Job>& job, MainLoop& loop);
  void report(std::shared_ptr<Job> job);

  const SaveStore& store_;
  MainLoop& loop_;
  Background background_;
  std::shared_ptr<Job> job_;  // the write in flight, until it is reported
};

}  // namespace kavo
