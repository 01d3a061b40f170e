/*
 * Runs small system tools through Process::run and checks the exit status and the captured text,
 * including failed starts, large output and death by signal.
 */
#include "updater/process.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

TEST(ProcessTest, BothStreamsArriveInOnePipeInTheOrderWritten) {
  const Process::Result r =
      Process::run("/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
}

TEST(ProcessTest, ArgumentsReachTheToolUnquotedAndUnexpanded) {
  const std::string odd = "a b 'c' \"d\" $HOME `e` \\f *";
  // printf repeats its format for each argument, so the empty last one shows up as the second "|";
  // were it lost, only one would be printed.
  const Process::Result r = Process::run("/usr/bin/printf", {"%s|", odd, ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, odd + "||");
}

TEST(ProcessTest, AToolThatCannotStartGivesMinusOneAndAReason) {
  for (const char* tool : {"/no/such/tool", "/etc/hostname", "/tmp"}) {
    const Process::Result r = Process::run(tool, {});
    EXPECT_EQ(r.status, -1) << tool;
    EXPECT_NE(r.output.find(tool), std::string::npos) << r.output;
  }
}

TEST(ProcessTest, ATalkativeToolDoesNotBlockAndOutputThatIsNotUtf8IsDropped) {
  // Four MiB: far more than a pipe holds, so reading must come before waiting.
  const Process::Result big = Process::run("/usr/bin/head", {"-c", "4194304", "/dev/zero"});
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.output.size(), 4194304u);

  // The tool itself turns \377 into byte 0xFF, which never occurs in UTF-8; the valid "ok" before
  // it is dropped too.
  const Process::Result bad = Process::run("/usr/bin/printf", {"ok\\377"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.output, "");
}

TEST(ProcessTest, AToolEndedByASignalDoesNotReadAsSuccess) {
  const Process::Result r = Process::run("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(r.status, 128 + 9);
}

}  // namespace
}  // namespace kavo
