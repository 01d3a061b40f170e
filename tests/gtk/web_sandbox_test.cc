/*
 * Checks the words WebSandbox makes of a trial's result, without starting a process. Small
 * builders take a default Trial and change only the fields that one outcome needs. The tests hand
 * these to problem() and compare the reason, where std::nullopt means that the trial worked; the
 * last test checks the sentence built around a reason.
 */
#include "gtk/web_sandbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavo {
namespace {

using WebSandbox::Trial;

// Sets neither exited nor finished nor the found flags, so it relies on a default Trial meaning
// that both helpers were found and the tool started, finished and exited. Other defaults would
// change what these builders stand for.
Trial exited(int status, std::string errorOutput = {}) {
  Trial trial;
  trial.exitStatus = status;
  trial.errorOutput = std::move(errorOutput);
  return trial;
}

Trial signalled(int signal) {
  Trial trial;
  trial.exited = false;
  trial.signal = signal;
  return trial;
}

// The arguments say what is missing but the fields say what was found, hence the negations:
// missing(true, false) gives toolFound false and proxyFound true.
Trial missing(bool tool, bool proxy) {
  Trial trial;
  trial.toolFound = !tool;
  trial.proxyFound = !proxy;
  return trial;
}

// Differs from signalled(9) only in finished, so its case shows that running out of time is
// reported ahead of the signal.
Trial unfinished() {
  Trial trial;
  trial.finished = false;
  trial.exited = false;
  trial.signal = 9;
  return trial;
}

Trial notStarted(std::string error) {
  Trial trial;
  trial.spawnError = std::move(error);
  return trial;
}

struct ProblemCase {
  const char* what;
  Trial trial;
  std::optional<std::string> reason;
};

TEST(WebSandboxTest, ReasonsNameWhatIsMissingOrWhatTheToolSaid) {
  const std::string longWord(200, 'x');
  // Error output counts only after a failure: with status 0 a notice gives no reason. In the
  // control character case the tab, the escape bytes and the carriage return go, while the
  // printable "[31m" stays.
  const ProblemCase cases[] = {
      {"works", exited(0), std::nullopt},
      {"works, with notices", exited(0, "bwrap: a harmless notice\n"), std::nullopt},
      {"no user namespaces", exited(1, "bwrap: setting up uid map: Permission denied\n"),
       "bwrap: setting up uid map: Permission denied"},
      {"first line that says something, trimmed",
       exited(1, "\n   \n  bwrap: No permissions to create new namespace  \nsecond line\n"),
       "bwrap: No permissions to create new namespace"},
      {"control characters dropped", exited(1, "bwrap:\t\x1b[31mfailed\x1b[0m\r\n"),
       "bwrap:[31mfailed[0m"},
      {"said nothing", exited(1), "bwrap failed with status 1"},
      {"said only blanks", exited(255, " \n \n"), "bwrap failed with status 255"},
      {"killed", signalled(9), "bwrap was ended by signal 9"},
      {"stopped when its time was up", unfinished(), "bwrap did not finish in time"},
      {"tool missing", missing(true, false), "bubblewrap is not installed: no /usr/bin/bwrap"},
      {"both missing: the tool first", missing(true, true),
       "bubblewrap is not installed: no /usr/bin/bwrap"},
      {"proxy missing", missing(false, true),
       "xdg-dbus-proxy is not installed: no /usr/bin/xdg-dbus-proxy"},
      {"not started", notStarted("Failed to execute child process (Permission denied)\n"),
       "bwrap could not be started: Failed to execute child process (Permission denied)"},
      {"long line cut", exited(1, longWord), std::string(160, 'x')},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WebSandbox::problem(c.trial), c.reason);
  }
}

TEST(WebSandboxTest, LongReasonIsNeverCutInsideACharacter) {
  // 159 ASCII bytes, then a two-byte letter across the limit.
  const std::string text = std::string(159, 'a') + "\xC3\xA9" + "tail";
  const std::optional<std::string> reason = WebSandbox::problem(exited(1, text));
  ASSERT_TRUE(reason);
  // A cut at 160 bytes would keep half of the letter, so the whole letter is left out and the
  // reason ends one byte short of the limit.
  EXPECT_EQ(*reason, std::string(159, 'a'));
}

TEST(WebSandboxTest, TheLineThePlayerReads) {
  EXPECT_EQ(WebSandbox::unavailableLine("bwrap: setting up uid map: Permission denied"),
            "the web content sandbox is unavailable here (bwrap: setting up uid map: Permission "
            "denied); the game runs without it");
}

}  // namespace
}  // namespace kavo
