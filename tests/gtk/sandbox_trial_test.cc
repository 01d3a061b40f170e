/*
 * Runs the sandbox trial for real, with small shell scripts standing in for the tool and the
 * proxy. The fixture gives each test a fresh folder and a proxy script that succeeds; the test
 * adds a tool script, starts a SandboxTrial on the two paths and calls finish().
 * WebSandbox::problem() then turns the result into a reason, or into nothing when the trial
 * worked.
 */
#include "gtk/sandbox_trial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gtk/web_sandbox.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

class SandboxTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-sandbox-trial-XXXXXX";
    dir_ = mkdtemp(tmpl);
    proxy_ = script("proxy", "exit 0");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run; Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
  std::string proxy_;
};

TEST_F(SandboxTrialTest, AToolThatRefusesGivesItsOwnWords) {
  // "ignored" goes to standard output, so it must not show up in the reason, which comes from the
  // error output.
  const std::string tool = script(
      "bwrap", "echo 'bwrap: setting up uid map: Permission denied' >&2\necho ignored\nexit 1");
  const WebSandbox::Trial trial = SandboxTrial(tool, proxy_).finish();
  EXPECT_TRUE(trial.exited);
  EXPECT_EQ(trial.exitStatus, 1);
  EXPECT_EQ(WebSandbox::problem(trial), "bwrap: setting up uid map: Permission denied");
}

TEST_F(SandboxTrialTest, TheToolGetsTheTrialArguments) {
  // The stand-in succeeds only when given exactly the trial's arguments.
  std::string expected;
  // The shell's "$* " joins the arguments with spaces and ends with one, hence the space after
  // each here.
  for (const std::string& argument : WebSandbox::trialArguments()) expected += argument + " ";
  const std::string tool =
      script("bwrap", "[ \"$* \" = '" + expected + "' ] || { echo \"got $*\" >&2; exit 2; }");
  EXPECT_EQ(WebSandbox::problem(SandboxTrial(tool, proxy_).finish()), std::nullopt);
}

TEST_F(SandboxTrialTest, AToolThatHangsIsStoppedWhenItsTimeIsUp) {
  // With exec the sleep takes over the shell's own process, so stopping that process leaves no
  // child behind.
  const std::string tool = script("bwrap", "exec sleep 60");
  const auto started = std::chrono::steady_clock::now();
  const WebSandbox::Trial trial = SandboxTrial(tool, proxy_).finish(300);
  // The script sleeps for 60 seconds, so ending within 30 shows that it was stopped and did not
  // finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(WebSandbox::problem(trial), "bwrap did not finish in time");
}

TEST_F(SandboxTrialTest, AKilledToolAndMissingHelpersAreReasons) {
  const WebSandbox::Trial killed = SandboxTrial(script("bwrap", "kill -9 $$"), proxy_).finish();
  EXPECT_EQ(WebSandbox::problem(killed), "bwrap was ended by signal 9");

  const std::string works = script("works", "exit 0");
  EXPECT_FALSE(SandboxTrial(dir_ + "/absent", proxy_).finish().toolFound);
  EXPECT_FALSE(SandboxTrial(works, dir_ + "/absent").finish().proxyFound);
  // Present but not executable counts as missing.
  const std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "";
  EXPECT_FALSE(SandboxTrial(plain, proxy_).finish().toolFound);
}

}  // namespace
}  // namespace kavo
