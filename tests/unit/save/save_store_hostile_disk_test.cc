// The save store on a disk that works against it: special files where the save and its backup
// should be, and temporary files left behind by a process that died in the middle of a save.
// Operations that could block run in a child process that is killed when it takes too long, so a
// store that hangs fails its test instead of hanging the test run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/faulty_file_system.h"
#include "fakes/test_files.h"
#include "save/save_store.h"
#include "util/system.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Runs `work` in a child process and gives the text it returns, or nothing when it did not
// finish within `seconds` (the child is then killed).
std::optional<std::string> runBounded(const std::function<std::string()>& work, int seconds = 10) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string out = work();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string out;
  bool finished = false;
  pollfd p{fds[0], POLLIN, 0};
  for (int waited = 0; waited < seconds * 10;) {
    const int ready = ::poll(&p, 1, 100);
    if (ready == 0) {
      ++waited;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    finished = n == 0;
    break;
  }
  ::close(fds[0]);
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!finished) return std::nullopt;
  return out;
}

// What `path` is now, for the checks that a special file was left alone or replaced.
std::string kindText(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISREG(st.st_mode)) return "file";
  return "other";
}

class SaveStoreHostileDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, so that a socket's path fits its 108-byte address.
    char pattern[] = "/tmp/kavo-hd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) const { return sys::joinPath(dir_, name); }
  void put(const std::string& name, const std::string& bytes) const {
    test::writeFile(file(name), bytes);
  }
  std::optional<std::string> get(const std::string& name) const {
    return test::readFile(file(name));
  }

  // A store whose notices are collected, one line each, "E " or "I " before error and ordinary
  // notices.
  SaveStore store(std::string& notices, FileSystem& fsys = FileSystem::real()) const {
    return SaveStore(dir_, fsys, [&notices](std::string_view message, bool error) {
      notices.append(error ? "E " : "I ").append(message).push_back('\n');
    });
  }

  std::string dir_;
};

enum class Special { kFifo, kSocket, kFolder, kLinkToDevZero, kLinkToFifo };

struct SpecialCase {
  Special kind;
  const char* name;
  const char* shape;  // what kindText() shows for it
};

const SpecialCase kSpecials[] = {
    {Special::kFifo, "FIFO", "fifo"},
    {Special::kSocket, "socket", "socket"},
    {Special::kFolder, "folder", "folder"},
    {Special::kLinkToDevZero, "link to /dev/zero", "link"},
    {Special::kLinkToFifo, "link to a FIFO", "link"},
};

void makeSpecial(Special kind, const std::string& path, const std::string& dir) {
  switch (kind) {
    case Special::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      break;
    case Special::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      ASSERT_EQ(::listen(fd, 1), 0);
      ::close(fd);
      break;
    }
    case Special::kFolder:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      break;
    case Special::kLinkToDevZero:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
      break;
    case Special::kLinkToFifo: {
      const std::string fifo = sys::joinPath(dir, "elsewhere.fifo");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      ASSERT_EQ(::symlink(fifo.c_str(), path.c_str()), 0);
      break;
    }
  }
}

constexpr const char* kOld = R"({"level":1})";
constexpr const char* kNew = R"({"level":2})";

// What read() gives (or "(nothing)") and the notices it made.
std::string readResult(const SaveStore& s, const std::string& notices) {
  const auto text = s.read();
  return (text ? *text : std::string("(nothing)")) + "\n" + notices;
}

// The one entry in the folder whose name starts with `prefix`, or "" when there is not exactly
// one.
std::string onlyNameStarting(const std::string& dir, const std::string& prefix) {
  std::string found;
  for (const std::string& name : test::fileNames(dir)) {
    if (name.rfind(prefix, 0) != 0) continue;
    if (!found.empty()) return "";
    found = name;
  }
  return found;
}

// What a store says when it moves `name`, of the special kind `c`, out of the save's way.
std::string movedAsideLine(const std::string& path, const std::string& aside, Special kind) {
  return "E moved " + path + " aside to " + aside + ": it was " +
         (kind == Special::kFolder ? "a folder" : "not a regular file") +
         " where the save belongs\n";
}

// Whatever is in the save's place is moved aside whole and the save is written: nothing the
// player made is deleted, and progress is never refused because of it.
TEST_F(SaveStoreHostileDiskTest, SpecialFileAsTheSaveNeverBlocksAndIsMovedAside) {
  for (const SpecialCase& c : kSpecials) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    makeSpecial(c.kind, file("save.json"), dir_);
    if (c.kind == Special::kFolder) put("save.json/mine.txt", "the player's");
    put("save.json.bak", kOld);

    const auto read = runBounded([&] {
      std::string notices;
      return readResult(store(notices), notices);
    });
    ASSERT_TRUE(read.has_value()) << "read() did not return";
    EXPECT_EQ(*read,
              std::string(kOld) + "\nE ignored " + file("save.json") + ": not a regular file\n");

    const auto written = runBounded([&] {
      std::string notices;
      const auto error = store(notices).write(kNew);
      return (error ? error->description() : std::string("ok")) + "\n" + notices;
    });
    ASSERT_TRUE(written.has_value()) << "write() did not return";
    const std::string aside = onlyNameStarting(dir_, "save.json.unusable-");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(*written, "ok\n" + movedAsideLine(file("save.json"), aside, c.kind));
    EXPECT_EQ(kindText(file(aside)), c.shape);
    EXPECT_EQ(get("save.json.bak"), kOld) << "the backup must be left alone";
    EXPECT_EQ(kindText(file("save.json")), "file");
    EXPECT_EQ(get("save.json"), kNew);
    if (c.kind == Special::kFolder) {
      EXPECT_EQ(get(aside + "/mine.txt"), "the player's");
    }
    if (c.kind == Special::kLinkToFifo) {
      EXPECT_EQ(kindText(file("elsewhere.fifo")), "fifo") << "only the link is moved";
    }
  }
}

TEST_F(SaveStoreHostileDiskTest, SpecialFileAsTheBackupNeverBlocksAndIsMovedAside) {
  for (const SpecialCase& c : kSpecials) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    makeSpecial(c.kind, file("save.json.bak"), dir_);

    // A usable save hides the backup: it is not even looked at.
    put("save.json", kOld);
    const auto usable = runBounded([&] {
      std::string notices;
      return readResult(store(notices), notices);
    });
    ASSERT_TRUE(usable.has_value()) << "read() did not return";
    EXPECT_EQ(*usable, std::string(kOld) + "\n");

    // The backup step moves the special file aside and makes a real backup.
    const auto written = runBounded([&] {
      std::string notices;
      const auto error = store(notices).write(kNew);
      return (error ? error->description() : std::string("ok")) + "\n" + notices;
    });
    ASSERT_TRUE(written.has_value()) << "write() did not return";
    const std::string aside = onlyNameStarting(dir_, "save.json.bak.unusable-");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(*written, "ok\n" + movedAsideLine(file("save.json.bak"), aside, c.kind));
    EXPECT_EQ(kindText(file(aside)), c.shape);
    EXPECT_EQ(get("save.json"), kNew);
    EXPECT_EQ(kindText(file("save.json.bak")), "file");
    EXPECT_EQ(get("save.json.bak"), kOld);

    // A damaged save sends read() to a special backup, which is skipped unopened.
    TearDown();
    SetUp();
    makeSpecial(c.kind, file("save.json.bak"), dir_);
    put("save.json", "garbage{");
    const auto damaged = runBounded([&] {
      std::string notices;
      return readResult(store(notices), notices);
    });
    ASSERT_TRUE(damaged.has_value()) << "read() did not return";
    const std::string kept = onlyNameStarting(dir_, "save.json.damaged-");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(*damaged, "(nothing)\nE ignored " + file("save.json.bak") +
                            ": not a regular file\nE save.json was damaged; started without a "
                            "save (kept as " +
                            file(kept) + ")\n");
    EXPECT_EQ(get(kept), "garbage{");
    EXPECT_EQ(kindText(file("save.json.bak")), c.shape);
  }
}

// ---- Leftovers of a save that died before its rename.

// A file system on which the process dies at the chosen rename, the way a crash or a kill -9
// between writing the temporary file and renaming it would end it.
class DieAtRename : public FaultyFileSystem {
 public:
  explicit DieAtRename(int which) : which_(which) {}
  int renameFile(const std::string& from, const std::string& to) override {
    if (++renames_ == which_) std::_Exit(3);
    return FaultyFileSystem::renameFile(from, to);
  }

 private:
  int which_;
  int renames_ = 0;
};

// Files in the save folder that look a little like the store's temporary files but are not.
const std::set<std::string> kLookAlikes = {
    "notes.txt",
    ".save.json.tmp",
    ".save.json.1234.tmp",
    "save.json.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2F.tmp",
    ".save.json.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2F.tmp.keep",
    ".save.json.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2G.tmp",
    ".save.json.0F8E52C43A5B-4C1D-9E2F-7A6B5C4D3E2F0.tmp",
    ".other.json.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2F.tmp",
    ".save.json.bak.bak.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2F.tmp",
};

class SaveStoreLeftoverTest : public SaveStoreHostileDiskTest {
 protected:
  void SetUp() override {
    SaveStoreHostileDiskTest::SetUp();
    ASSERT_EQ(SaveStore(dir_).write(R"({"level":0})"), std::nullopt);
    ASSERT_EQ(SaveStore(dir_).write(kOld), std::nullopt);
    for (const std::string& name : kLookAlikes) put(name, "keep me");
    // The first rename of a write is the backup's, the second the save's: die at each once.
    for (const int which : {1, 2}) {
      const auto result = runBounded([&] {
        DieAtRename dying(which);
        (void)SaveStore(dir_, dying).write(kNew);
        return std::string("survived");
      });
      ASSERT_EQ(result, "") << "the writer must die at rename " << which;
    }
  }

  // The names in the folder that are neither the two saves nor look-alikes.
  std::set<std::string> leftovers() const {
    std::set<std::string> out;
    for (const std::string& name : test::fileNames(dir_)) {
      if (name != "save.json" && name != "save.json.bak" && !kLookAlikes.count(name)) {
        out.insert(name);
      }
    }
    return out;
  }
};

TEST_F(SaveStoreLeftoverTest, FirstReadRemovesTheStoresOwnLeftoversAndNothingElse) {
  const std::set<std::string> before = leftovers();
  ASSERT_EQ(before.size(), 2u) << "one temporary file of the backup, one of the save";
  for (const std::string& name : before) {
    EXPECT_TRUE(FileSystem::isTemporaryNameFor(name, "save.json") ||
                FileSystem::isTemporaryNameFor(name, "save.json.bak"))
        << name;
  }

  std::string notices;
  const SaveStore s = store(notices);
  EXPECT_EQ(s.read(), kOld) << "the dead writes never reached save.json";
  EXPECT_TRUE(leftovers().empty());
  for (const std::string& name : kLookAlikes) EXPECT_EQ(get(name), "keep me") << name;
  EXPECT_EQ(get("save.json.bak"), kOld);
  std::set<std::string> lines;
  for (const std::string& name : before) {
    lines.insert("I removed leftover temporary file " + file(name));
  }
  std::set<std::string> reported;
  for (size_t start = 0, end; (end = notices.find('\n', start)) != std::string::npos;
       start = end + 1) {
    reported.insert(notices.substr(start, end - start));
  }
  EXPECT_EQ(reported, lines);
}

// Another copy of the program that is writing holds the folder's lock: what looks left over may
// be its save in flight, so nothing is removed until a later start.
TEST_F(SaveStoreLeftoverTest, NothingIsRemovedWhileAnotherWriterHoldsTheFolder) {
  const std::set<std::string> before = leftovers();
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_SH), 0);
  std::string notices;
  EXPECT_EQ(store(notices).read(), kOld);
  EXPECT_EQ(leftovers(), before);
  // The lock holder is a writer, which must still be able to save meanwhile.
  EXPECT_EQ(SaveStore(dir_).write(kNew), std::nullopt);
  ::close(folder);

  EXPECT_EQ(store(notices).read(), kNew);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace kavo
