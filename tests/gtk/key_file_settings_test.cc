/*
 * Checks the settings store against real files in a fresh temporary folder for each test. Most
 * tests write through one KeyFileSettings and read back through a second one on the same path,
 * which stands for a restart and proves the value reached the disk and not just memory. Others
 * plant a file by hand to see how damaged or mistyped content is read. Failed saves are provoked
 * by putting a FaultyFileSystem between the store and the disk.
 */
#include "gtk/key_file_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/faulty_file_system.h"
#include "util/file_system.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Step = FaultyFileSystem::Step;

// A file that cannot be opened reads as empty text, so a check that something is absent passes for
// a missing file too.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. It does not create the folder and reports no failure, so tests
// create kavo-dash before calling it.
void writeAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class KeyFileSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/kavo-settings-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The kavo-dash folder does not exist yet, so a test's first save also has to create it.
    path_ = dir_ + "/kavo-dash/settings.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Shows whether a save left a temporary file behind. The iterator throws when the folder is
  // missing, so call this only after a successful save.
  std::vector<std::string> filesBesideTheStore() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ + "/kavo-dash")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(KeyFileSettingsTest, DefaultPathIsUnderTheUsersConfigFolder) {
  const char* old = getenv("XDG_CONFIG_HOME");
  // Copied because the setenv() below may invalidate the pointer that getenv() returned. The
  // checks use EXPECT, which carries on after a failure, so the variable is restored either way.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(KeyFileSettings::defaultPath(), dir_ + "/kavo-dash/settings.ini");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(KeyFileSettingsTest, RegisteredDefaultsAnswerReadsButAreNeverWritten) {
  KeyFileSettings settings(path_);
  settings.registerDefault("updates.auto", true);
  EXPECT_EQ(settings.getBool("updates.auto"), true);
  EXPECT_EQ(settings.getBool("updates.other"), std::nullopt);
  EXPECT_FALSE(fs::exists(path_)) << "reading or registering must not create the file";

  // Saving an unrelated setting writes the file, which is the moment a registered default could
  // slip into it.
  settings.setString("updates.skip", "2.0.1");
  EXPECT_EQ(readAll(path_).find("updates.auto"), std::string::npos) << readAll(path_);

  // A later run that has not registered the default yet finds nothing stored.
  KeyFileSettings again(path_);
  EXPECT_EQ(again.getBool("updates.auto"), std::nullopt);
  // Also proves that the file was written, which the search for the absent key above could not
  // tell.
  EXPECT_EQ(again.getString("updates.skip"), "2.0.1");
}

TEST_F(KeyFileSettingsTest, ValuesSurviveARestartWithTheirTypes) {
  struct Case {
    const char* key;
    std::optional<bool> boolean;
    std::optional<std::string> text;
  };
  // Each case sets one of the two types, and the other must read back as nothing. The empty text
  // is a stored value, distinct from no value. In text.lines, an unescaped line break would let
  // the value open a group or add a key of its own.
  const std::vector<Case> cases = {
      {"updates.auto", false, std::nullopt},
      {"flag.on", true, std::nullopt},
      {"updates.skip", std::nullopt, "1.10.0"},
      {"text.true", std::nullopt, "true"},  // text that looks like a boolean stays text
      {"text.empty", std::nullopt, ""},
      {"text.quotes", std::nullopt, "it's \"quoted\" \\ here"},
      {"text.lines", std::nullopt, "one\ntwo\r\n[Settings]\nx=1"},
      {"text.unicode", std::nullopt, "caf\u00e9 \U0001F3AE \u00b7"},
  };
  {
    // The block destroys the first store before the second one opens the file.
    KeyFileSettings settings(path_);
    for (const Case& c : cases) {
      if (c.boolean) settings.setBool(c.key, *c.boolean);
      if (c.text) settings.setString(c.key, *c.text);
    }
  }
  KeyFileSettings settings(path_);
  settings.registerDefault("updates.auto", true);  // the stored value wins over the default
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(settings.getBool(c.key), c.boolean);
    EXPECT_EQ(settings.getString(c.key), c.text);
  }
}

TEST_F(KeyFileSettingsTest, AStoredValueOfAnotherTypeOrUnreadableHidesTheDefault) {
  fs::create_directories(dir_ + "/kavo-dash");
  // The word maybe is no boolean, and the quoted 'text' is a valid string. Both keys count as
  // stored, so the default of true must not show through for either.
  writeAll(path_, "[Settings]\nupdates.auto=maybe\nupdates.other='text'\n");
  KeyFileSettings settings(path_);
  settings.registerDefault("updates.auto", true);
  settings.registerDefault("updates.other", true);
  EXPECT_EQ(settings.getBool("updates.auto"), std::nullopt);
  EXPECT_EQ(settings.getBool("updates.other"), std::nullopt);
  EXPECT_EQ(settings.getString("updates.other"), "text");

  // Writing the right type brings the setting back.
  settings.setBool("updates.auto", true);
  EXPECT_EQ(KeyFileSettings(path_).getBool("updates.auto"), true);
}

TEST_F(KeyFileSettingsTest, ADamagedFileStartsEmptyAndIsReplacedWhole) {
  fs::create_directories(dir_ + "/kavo-dash");
  // The length is given because the text begins with a zero byte, at which the constructor without
  // a length would stop and yield an empty string.
  writeAll(path_, std::string("\x00\xff[not a key file\n=\n", 20));
  KeyFileSettings settings(path_);
  EXPECT_EQ(settings.getBool("updates.auto"), std::nullopt);
  settings.setBool("updates.auto", false);
  EXPECT_EQ(KeyFileSettings(path_).getBool("updates.auto"), false);
  // The save must not carry the unreadable bytes over into the new file.
  EXPECT_EQ(readAll(path_).find("not a key file"), std::string::npos);
}

TEST_F(KeyFileSettingsTest, AFailedWriteKeepsTheOldFileAndTheValueInMemory) {
  // Declared before the store so that it outlives it; faults set later still reach the store's
  // saves.
  FaultyFileSystem files;
  KeyFileSettings settings(path_, files);
  settings.setBool("updates.auto", true);
  const std::string before = readAll(path_);

  // From the second round on, the value in memory is already false, yet the expected error shows
  // that setting an equal value still attempts a save. The folder exists by now too, and making it
  // is still a step of each save.
  for (const Step step : {Step::kWriteNewFile, Step::kRenameFile, Step::kMakeDirectories}) {
    SCOPED_TRACE(static_cast<int>(step));
    // A count of 1 uses the fault up within this save, so the next round meets only its own fault.
    files.fail(step, EIO, /*skip=*/0, /*count=*/1);
    testing::internal::CaptureStderr();
    settings.setBool("updates.auto", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[native] settings not saved: could not ", 0), 0u) << err;
    // The first line break is also the last character, so the message is a single line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
    EXPECT_EQ(readAll(path_), before);
    EXPECT_EQ(settings.getBool("updates.auto"), false);  // kept for the rest of the run
    // A failed write leaves a half-written file and a failed rename a complete one; the store has
    // to remove either.
    EXPECT_EQ(filesBesideTheStore(), std::vector<std::string>{"settings.ini"});
  }

  // The next write that goes through stores everything kept meanwhile.
  settings.setString("updates.skip", "3.0");
  KeyFileSettings again(path_);
  EXPECT_EQ(again.getBool("updates.auto"), false);
  EXPECT_EQ(again.getString("updates.skip"), "3.0");
}

TEST_F(KeyFileSettingsTest, FramesLiveInTheirOwnGroupBesideTheSettings) {
  {
    KeyFileSettings settings(path_);
    // No file exists yet, and asking for a frame gives nothing instead of failing.
    EXPECT_EQ(settings.loadFrame("KavoDashMainWindow"), std::nullopt);
    settings.setBool("updates.auto", false);
    settings.saveFrame("KavoDashMainWindow", WindowFrame{-1200, 30, 1171, 757});
    settings.saveFrame("Other", WindowFrame{1, 2, 3, 4});
    // Saving under the same name again replaces the first frame, negative x included, and leaves
    // the one named Other alone.
    settings.saveFrame("KavoDashMainWindow", WindowFrame{160, 84, 1000, 700});
  }
  const std::string text = readAll(path_);
  // Fixes the exact layout on disk: the group is the bare frame name, followed by plain integers
  // in this order.
  EXPECT_NE(text.find("[KavoDashMainWindow]\nx=160\ny=84\nwidth=1000\nheight=700\n"),
            std::string::npos)
      << text;

  KeyFileSettings settings(path_);
  EXPECT_EQ(settings.loadFrame("KavoDashMainWindow"), (WindowFrame{160, 84, 1000, 700}));
  EXPECT_EQ(settings.loadFrame("Other"), (WindowFrame{1, 2, 3, 4}));
  EXPECT_EQ(settings.getBool("updates.auto"), false);
  // A setting written later keeps the frame, and the other way round.
  settings.setBool("updates.auto", true);
  // The setBool() above rewrote the file, so this shows that the frame was carried along.
  EXPECT_EQ(KeyFileSettings(path_).loadFrame("KavoDashMainWindow"),
            (WindowFrame{160, 84, 1000, 700}));
}

TEST_F(KeyFileSettingsTest, AFrameThatCannotBeReadWholeIsNoFrame) {
  // All four numbers must be present and be whole decimal integers. Spaces around a number are
  // accepted, but a unit, a fraction, an empty value, a hexadecimal form or 99999999999, which a
  // 32-bit int cannot hold, voids the entire frame and not just that field.
  const std::vector<std::pair<const char*, std::optional<WindowFrame>>> cases = {
      {"x=10\ny=20\nwidth=1000\nheight=700\n", WindowFrame{10, 20, 1000, 700}},
      {"x = -5 \ny=-7\nwidth=1000\nheight=700\n", WindowFrame{-5, -7, 1000, 700}},
      {"x=10\ny=20\nwidth=1000\n", std::nullopt},
      {"x=10\ny=20\nwidth=1000px\nheight=700\n", std::nullopt},
      {"x=10\ny=20\nwidth=1000.5\nheight=700\n", std::nullopt},
      {"x=10\ny=20\nwidth=\nheight=700\n", std::nullopt},
      {"x=10\ny=99999999999\nwidth=1000\nheight=700\n", std::nullopt},
      {"x=0x10\ny=20\nwidth=1000\nheight=700\n", std::nullopt},
  };
  fs::create_directories(dir_ + "/kavo-dash");
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    writeAll(path_, std::string("[KavoDashMainWindow]\n") + body);
    // A new store for each case, so that the body just written is what gets read.
    EXPECT_EQ(KeyFileSettings(path_).loadFrame("KavoDashMainWindow"), expected);
  }
}

}  // namespace
}  // namespace kavo
