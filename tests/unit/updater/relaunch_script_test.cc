#include "updater/relaunch_script.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "updater/update_test_support.h"

extern char** environ;

// In the helpers' own namespace, so that they are named without it.
namespace kavo::test {
namespace {

namespace fs = std::filesystem;

// This build's program, whose "--exchange" mode the script runs.
const std::string kProgram = KAVO_TEST_BINARY_DIR "/Kavo Dash.app/kavo-dash";

// Everything a shell treats specially, in one folder name.
const std::string kOddName = "Kavo's Games $HOME \"q\" `id` \\n *";

TEST(RelaunchScriptTest, QuoteWritesEachSingleQuoteAsCloseEscapeOpen) {
  EXPECT_EQ(Relaunch::quote(""), "''");
  EXPECT_EQ(Relaunch::quote("/Applications/Kavo Dash.app"), "'/Applications/Kavo Dash.app'");
  EXPECT_EQ(Relaunch::quote("Kavo's"), "'Kavo'\\''s'");
  EXPECT_EQ(Relaunch::quote("''"), "''\\'''\\'''");
  EXPECT_EQ(Relaunch::quote("$a `b` \"c\" \\d"), "'$a `b` \"c\" \\d'");
}

// A folder whose name holds every special character, with the running copy and a staged new one;
// each copy's executable writes its version into "started" beside the folders.
class RelaunchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "the program is not built: " << kProgram;
    fs::create_directories(work_);
    ::chmod(work_.c_str(), 0700);
    makeCopy(current_, "old");
    makeCopy(fresh_, "new");
    ::chmod(staging_.c_str(), 0700);  // as the install makes it
  }
  void TearDown() override {
    if (standIn_ > 0) {
      ::kill(standIn_, SIGKILL);
      ::waitpid(standIn_, nullptr, 0);
    }
  }

  // Each copy's executable hands "--exchange" to this build's program, which does the swap.
  void makeCopy(const std::string& app, const std::string& version) {
    fs::create_directories(app);
    writeFile(app + "/version", version);
    writeFile(app + "/kavo-dash", "#!/bin/sh\n[ \"$1\" = --exchange ] && exec " +
                                      Relaunch::quote(kProgram) +
                                      " \"$@\"\ncat \"$(dirname \"$0\")/version\" > '" + started_ +
                                      ".tmp' && mv '" + started_ + ".tmp' '" + started_ + "'\n");
    ::chmod((app + "/kavo-dash").c_str(), 0755);
  }

  // A process standing in for the program that is quitting.
  pid_t startStandIn() {
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    EXPECT_EQ(
        ::posix_spawn(&standIn_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return standIn_;
  }
  void endStandIn() {
    ::kill(standIn_, SIGTERM);
    ::waitpid(standIn_, nullptr, 0);  // reaped, so that kill -0 no longer finds it
    standIn_ = -1;
  }

  // Waits (generously: the machine may be busy) until the started copy has written its version.
  std::string waitForStart() {
    for (int i = 0; i < 600 && !fs::exists(started_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return readFile(started_).value_or("never started");
  }
  // Waits (generously) until the script at `scriptPath` has found the program still running
  // `rounds` times: each time it does, it starts a `sleep` of its own, whose parent is the shell
  // running the script. Gives how many it saw.
  int waitForWaitRounds(const std::string& scriptPath, int rounds) {
    // Its command line: each argument ended by a NUL.
    static const std::string kWaitSleep = std::string("sleep") + '\0' + "0.3" + '\0';
    std::set<std::string> seen;
    for (int i = 0; i < 6000 && static_cast<int>(seen.size()) < rounds; ++i) {
      for (const std::string& pid : fileNames("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (readFile("/proc/" + pid + "/cmdline") != kWaitSleep) continue;
        // Field 4 of stat is the parent; the name in field 2 ("(sleep)") holds no space.
        std::istringstream stat(readFile("/proc/" + pid + "/stat").value_or(""));
        std::string field, parent;
        stat >> field >> field >> field >> parent;
        if (readFile("/proc/" + parent + "/cmdline").value_or("").find(scriptPath) !=
            std::string::npos) {
          seen.insert(pid);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<int>(seen.size());
  }
  // Waits until the script has removed itself and the working folder it lies in.
  void waitForScriptGone() {
    for (int i = 0; i < 600 && !fileNames(tmp_).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ScratchDir dir_;
  std::string games_ = dir_ / kOddName;
  std::string current_ = games_ + "/Kavo Dash.app";
  std::string staging_ = games_ + "/.Kavo Dash.app.update";
  std::string fresh_ = staging_ + "/Kavo Dash Beta.app";
  std::string tmp_ = dir_ / "tmp";
  std::string work_ = tmp_ + "/twupdate-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  std::string started_ = dir_ / "started";
  pid_t standIn_ = -1;
};

TEST_F(RelaunchRunTest, WaitsForTheProgramToEndThenSwapsAndStartsTheNewCopy) {
  std::string scriptPath;
  ASSERT_EQ(Relaunch::start(fresh_, current_, work_, startStandIn(), &scriptPath), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(scriptPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::path(scriptPath).filename().string().starts_with("twupdate-"));
  EXPECT_EQ(fs::path(scriptPath).parent_path(), work_);
  EXPECT_TRUE(scriptPath.ends_with(".sh"));

  // The program takes its time to quit: nothing may move meanwhile, however often the script
  // finds it still running.
  ASSERT_EQ(waitForWaitRounds(scriptPath, 3), 3);
  EXPECT_EQ(readFile(current_ + "/version"), "old");
  EXPECT_FALSE(fs::exists(started_));
  EXPECT_TRUE(fs::exists(fresh_));

  endStandIn();
  EXPECT_EQ(waitForStart(), "new");
  waitForScriptGone();
  EXPECT_EQ(readFile(current_ + "/version"), "new");
  EXPECT_EQ(fileNames(games_), (std::set<std::string>{"Kavo Dash.app"}));  // no .old, no staging
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST_F(RelaunchRunTest, WhenTheNewCopyCannotBeMovedTheOldOneIsPutBackAndStarted) {
  // The second move fails: the staged copy is gone by the time the script runs.
  fs::remove_all(fresh_);
  ASSERT_EQ(Relaunch::start(fresh_, current_, work_, startStandIn()), std::nullopt);
  endStandIn();
  EXPECT_EQ(waitForStart(), "old");
  waitForScriptGone();
  EXPECT_EQ(readFile(current_ + "/version"), "old");
  EXPECT_FALSE(fs::exists(current_ + ".old"));
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST_F(RelaunchRunTest, AScriptThatCannotBeWrittenStartsNothing) {
  const auto error = Relaunch::start(fresh_, current_, dir_ / "no-such-folder", startStandIn());
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  endStandIn();
  // Only a script can start a copy, and none was left anywhere.
  EXPECT_TRUE(fileNames(work_).empty());
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  EXPECT_FALSE(fs::exists(started_));
  EXPECT_EQ(readFile(current_ + "/version"), "old");
}

}  // namespace
}  // namespace kavo::test
