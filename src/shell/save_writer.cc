#include "shell/save_writer.h"

#include <string_view>
#include <thread>
#include <utility>

namespace kavo {

// One write. The worker fills in the outcome and marks it finished; the main thread reads the
// outcome only after seeing it finished, under the lock.
struct SaveWriter::Job {
  Job(const SaveStore& store_, std::shared_ptr<SaveText> save_, Done done_)
      : store(store_), save(std::move(save_)), done(std::move(done_)) {}

  const SaveStore store;  // a copy: the worker shares no object with the main thread
  std::shared_ptr<SaveText> save;
  std::string_view text;  // read on the main thread before the worker starts
  Done done;
  SaveWriter* owner = nullptr;  // main thread only: the writer still to report this job

  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool finished = false;
  std::optional<SaveError> error;
  SaveStore::HeldNotices notices;

  void waitUntilFinished() {
    std::unique_lock<std::mutex> lock(mutex);
    finishedChanged.wait(lock, [this] { return finished; });
  }
};

SaveWriter::Background SaveWriter::newThread() {
  return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

SaveWriter::SaveWriter(const SaveStore& store, MainLoop& loop, Background background)
    : store_(store), loop_(loop), background_(std::move(background)) {}

SaveWriter::~SaveWriter() {
  if (!job_) return;
  job_->owner = nullptr;
  job_->waitUntilFinished();
}

void SaveWriter::start(std::shared_ptr<SaveText> save, Done done) {
  auto job = std::make_shared<Job>(store_, std::move(save), std::move(done));
  job->text = job->save->read();
  job->owner = this;
  job_ = job;
  MainLoop& loop = loop_;
  background_([job, &loop] { run(job, loop); });
}

void SaveWriter::run(const std::shared_ptr<Job>& job, MainLoop& loop) {
  SaveStore::HeldNotices notices;
  std::optional<SaveError> error = job->store.writeChecked(job->text, &notices);
  // Posted before the job is marked finished: whoever waits for it (finish(), the destructor)
  // may let the loop go once it is, and the worker must be done with the loop by then.
  std::weak_ptr<Job> weak = job;
  loop.post([weak] {
    const std::shared_ptr<Job> posted = weak.lock();
    if (posted && posted->owner) posted->owner->report(posted);
  });
  std::lock_guard<std::mutex> lock(job->mutex);
  job->error = std::move(error);
  job->notices = std::move(notices);
  job->finished = true;
  job->finishedChanged.notify_all();
}

void SaveWriter::finish() {
  if (job_) report(job_);
}

void SaveWriter::report(std::shared_ptr<Job> job) {
  if (job != job_) return;
  job->waitUntilFinished();
  job->owner = nullptr;
  job_.reset();
  store_.report(job->notices);
  job->done(job->text.size(), job->error);
}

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
