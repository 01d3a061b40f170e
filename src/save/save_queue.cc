#include "save/save_queue.h"

#include <utility>

namespace kavo {

SaveQueue::SaveQueue(WriterFactory makeWriter, Listener listener)
    : makeWriter_(std::move(makeWriter)), listener_(std::move(listener)) {}

void SaveQueue::add(std::shared_ptr<SaveText> save) {
  if (holding_) {
    unread_ = std::move(save);
    return;
  }
  accept(std::move(save));
}

void SaveQueue::accept(std::shared_ptr<SaveText> save) {
  // A refused save is refused at once, so that it never takes the place of a waiting one.
  if (const std::optional<SaveError> refusal = SaveStore::check(save->read())) {
    listener_.refused(*refusal);
    return;
  }
  waiting_ = std::move(save);
  unread_.reset();
  if (!holding_) writeWaiting();
}

SaveWriter& SaveQueue::writer() {
  if (!writer_) writer_ = makeWriter_();
  return *writer_;
}

void SaveQueue::writeWaiting() {
  if (unread_) {
    std::shared_ptr<SaveText> unread = std::move(unread_);
    unread_.reset();
    if (const std::optional<SaveError> refusal = SaveStore::check(unread->read())) {
      listener_.refused(*refusal);
    } else {
      waiting_ = std::move(unread);
    }
  }
  // Saves that arrive while one is written wait, the latest replacing the others; so a page that
  // sends saves faster than the disk takes them has only its latest one written.
  if (!waiting_ || writer().busy()) return;
  std::shared_ptr<SaveText> save = std::move(waiting_);
  waiting_.reset();
  // The writer belongs to this queue and reports nothing once it is gone.
  writer().start(std::move(save), [this](size_t bytes, const std::optional<SaveError>& error) {
    written(bytes, error);
  });
}

void SaveQueue::written(size_t bytes, const std::optional<SaveError>& error) {
  listener_.written(bytes, error);
  if (!holding_) writeWaiting();
}

void SaveQueue::settle() {
  if (!writer_ && !waiting_ && !unread_) return;
  writer().finish();  // its end may start the waiting save
  writeWaiting();
  writer().finish();
}

}  // namespace kavo
