#include "save/save_writer.h"

#include <condition_variable>
#include <mutex>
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

}  // namespace kavo
