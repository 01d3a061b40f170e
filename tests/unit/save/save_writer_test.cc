#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_main_loop.h"
#include "fakes/test_files.h"
#include "save/save_queue.h"

namespace kavo {
namespace {

struct PlainSaveText : SaveText {
  explicit PlainSaveText(std::string t) : text(std::move(t)) {}
  std::string_view read() override { return text; }
  std::string text;
};

// Runs each write on a thread of its own that starts only when the test opens the gate, so a test
// can look at the writer while the write has not happened yet.
class GatedThreads {
 public:
  ~GatedThreads() {
    open();
    for (std::thread& t : threads_) t.join();
  }
  SaveWriter::Background background() {
    return [this](std::function<void()> work) {
      threads_.emplace_back([gate = gate_, work = std::move(work)] {
        gate.wait();
        work();
      });
    };
  }
  void open() {
    if (!opened_) gateOpener_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> gateOpener_;
  std::shared_future<void> gate_ = gateOpener_.get_future().share();
  bool opened_ = false;
  std::vector<std::thread> threads_;
};

// What the writer reported, and on which thread.
struct Reports {
  std::vector<std::pair<size_t, std::optional<SaveError>>> done;
  std::vector<std::pair<std::string, bool>> notices;
  std::vector<std::thread::id> threads;
};

class SaveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-writer-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  SaveStore store(const std::string& dir) {
    return SaveStore(dir, FileSystem::real(), [this](std::string_view message, bool error) {
      reports_.notices.emplace_back(std::string(message), error);
      reports_.threads.push_back(std::this_thread::get_id());
    });
  }
  SaveWriter::Done done() {
    return [this](size_t bytes, const std::optional<SaveError>& error) {
      reports_.done.emplace_back(bytes, error);
      reports_.threads.push_back(std::this_thread::get_id());
    };
  }
  std::shared_ptr<SaveText> save(std::string text) {
    return std::make_shared<PlainSaveText>(std::move(text));
  }

  std::string dir_;
  FakeMainLoop loop_;
  Reports reports_;
};

TEST_F(SaveWriterTest, WritesOnAnotherThreadAndReportsOnTheLoop) {
  const SaveStore saves = store(dir_);
  GatedThreads threads;
  SaveWriter writer(saves, loop_, threads.background());
  writer.start(save(R"({"n":1})"), done());
  EXPECT_TRUE(writer.busy());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/save.json")) << "start() does not write";

  threads.open();
  ASSERT_TRUE(loop_.waitForReady(std::chrono::seconds(10)));
  EXPECT_TRUE(reports_.done.empty()) << "reported on the loop's turn, not by the worker";
  loop_.runPending();
  ASSERT_EQ(reports_.done.size(), 1u);
  EXPECT_EQ(reports_.done[0].first, 7u);
  EXPECT_FALSE(reports_.done[0].second);
  EXPECT_FALSE(writer.busy());
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":1})");
  for (const std::thread::id id : reports_.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SaveWriterTest, FinishWaitsForTheWriteAndReportsItOnce) {
  const SaveStore saves = store(dir_);
  GatedThreads threads;
  SaveWriter writer(saves, loop_, threads.background());
  writer.start(save(R"({"n":2})"), done());
  std::thread opener([&threads] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads.open();
  });
  writer.finish();
  opener.join();
  ASSERT_EQ(reports_.done.size(), 1u);
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":2})");
  EXPECT_FALSE(writer.busy());
  loop_.runPending();  // the worker's own report finds the write reported
  EXPECT_EQ(reports_.done.size(), 1u);
  writer.finish();  // nothing in flight
  EXPECT_EQ(reports_.done.size(), 1u);
}

TEST_F(SaveWriterTest, FailuresAndNoticesOfTheWriteReachTheMainThread) {
  // A FIFO where the save goes: moved aside, with a notice. The worker holds the notice back.
  const SaveStore saves = store(dir_);
  ASSERT_EQ(mkfifo((dir_ + "/save.json").c_str(), 0600), 0);
  SaveWriter writer(saves, loop_, SaveWriter::newThread());
  writer.start(save("[1]"), done());
  writer.finish();
  ASSERT_EQ(reports_.notices.size(), 1u);
  const std::string& notice = reports_.notices[0].first;
  const std::string moved = "moved " + dir_ + "/save.json aside to save.json.unusable-";
  EXPECT_EQ(notice.substr(0, moved.size()), moved);
  ASSERT_EQ(reports_.done.size(), 1u);
  EXPECT_FALSE(reports_.done[0].second);
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), "[1]");

  // A folder that cannot be made: the store's error comes back with the size.
  test::writeFile(dir_ + "/file", "x");
  const SaveStore blocked = store(dir_ + "/file/saves");
  SaveWriter failing(blocked, loop_, SaveWriter::newThread());
  failing.start(save("[22]"), done());
  failing.finish();
  ASSERT_EQ(reports_.done.size(), 2u);
  EXPECT_EQ(reports_.done[1].first, 4u);
  ASSERT_TRUE(reports_.done[1].second);
  EXPECT_EQ(reports_.done[1].second->kind, SaveError::Kind::kFileSystem);
  for (const std::thread::id id : reports_.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SaveWriterTest, AWriterGoneBeforeTheEndWaitsForItAndReportsNothing) {
  const SaveStore saves = store(dir_);
  {
    GatedThreads threads;
    SaveWriter writer(saves, loop_, threads.background());
    writer.start(save(R"({"n":3})"), done());
    threads.open();
  }  // the writer waits for the write; the threads are joined
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":3})");
  loop_.runPending();
  EXPECT_TRUE(reports_.done.empty());
}

// The queue on its own: what waits, what is kept while held, and what settle() writes.
class SaveQueueTest : public SaveWriterTest {
 protected:
  struct CountedSave : SaveText {
    explicit CountedSave(std::string t) : text(std::move(t)) {}
    std::string_view read() override {
      ++reads;
      return text;
    }
    std::string text;
    int reads = 0;
  };
  std::shared_ptr<CountedSave> counted(std::string text) {
    return std::make_shared<CountedSave>(std::move(text));
  }
  SaveQueue queue(const SaveStore& saves, SaveWriter::Background background) {
    return SaveQueue(
        [this, &saves, background] {
          return std::make_unique<SaveWriter>(saves, loop_, background);
        },
        SaveQueue::Listener{[this](const SaveError& refusal) { refusals_.push_back(refusal.kind); },
                            done()});
  }
  std::vector<SaveError::Kind> refusals_;
};

TEST_F(SaveQueueTest, SavesArrivingDuringAWriteWaitTheLatestReplacingTheOthers) {
  const SaveStore saves = store(dir_);
  GatedThreads threads;
  SaveQueue q = queue(saves, threads.background());
  q.accept(save(R"({"n":1})"));  // its write starts at once
  q.accept(save(R"({"n":2})"));  // waits, then is replaced
  q.accept(save(R"({"n":3})"));
  q.accept(save("not json"));  // refused at once: takes no waiting save's place
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_TRUE(reports_.done.empty());
  threads.open();
  q.settle();
  ASSERT_EQ(reports_.done.size(), 2u);
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":3})");
  EXPECT_EQ(test::readFile(dir_ + "/save.json.bak"), R"({"n":1})") << "{\"n\":2} was never written";
  q.settle();  // nothing waits
  EXPECT_EQ(reports_.done.size(), 2u);
}

TEST_F(SaveQueueTest, WhileHeldOnlyTheLatestUnreadSaveIsReadAndSettleWritesIt) {
  const SaveStore saves = store(dir_);
  SaveQueue q = queue(saves, [](std::function<void()> work) { work(); });
  q.hold();
  EXPECT_TRUE(q.holding());
  const auto first = counted(R"({"n":1})");
  const auto last = counted(R"({"n":2})");
  q.add(first);
  q.add(last);
  loop_.runPending();
  EXPECT_EQ(first->reads + last->reads, 0) << "kept unread while held";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/save.json"));
  q.settle();  // writes while held all the same
  EXPECT_EQ(first->reads, 0);
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":2})");
  ASSERT_EQ(reports_.done.size(), 1u);

  // The latest kept save is refused: the latest one accepted before it is written instead.
  q.accept(save(R"({"n":3})"));  // read and accepted, then waits
  q.add(counted("not json"));
  loop_.runPending();
  EXPECT_EQ(reports_.done.size(), 1u);
  q.settle();
  EXPECT_EQ(refusals_, std::vector<SaveError::Kind>{SaveError::Kind::kInvalidJSON});
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":3})");

  // Released, saves are written as they come again.
  q.release();
  q.add(counted(R"({"n":4})"));
  loop_.runPending();
  EXPECT_EQ(test::readFile(dir_ + "/save.json"), R"({"n":4})");
  EXPECT_EQ(reports_.done.size(), 3u);
}

}  // namespace
}  // namespace kavo
