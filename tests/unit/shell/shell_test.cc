#include "shell/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bridge/bootstrap_scripts.h"
#include "desktop/settings.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"
#include "fakes/faulty_file_system.h"
#include "shell/menu_table.h"
#include "util/log.h"

namespace kavo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that can't be opened yields an empty string, not an error. The quit test relies on this
// to show that no save has been written yet.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Captures what the shell writes on both streams while one statement runs.
struct Output {
  std::string out;
  std::string err;
};
// GoogleTest allows one capture per stream at a time, so calls must not be nested. launched()
// captures too, and therefore has to be called outside the statement passed here.
template <typename F>
Output capture(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kavo-shell-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/game");
    std::ofstream(dir_ + "/game/index.html") << "<html>";
    // The variable belongs to the whole process, which is why TearDown unsets it. The final 1
    // replaces a value already set in the environment the tests run in.
    setenv("KAVO_GAME_DIR", (dir_ + "/game").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVO_GAME_DIR");
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<Shell> make(bool debug = false) {
    auto d = Shell::create("1.4.2", debug, SaveStore(dir_ + "/saves"));
    // Saves are written at once; their outcome is reported on the loop's next turn, as it is
    // when a thread writes them.
    d->saveWorker = [](std::function<void()> work) { work(); };
    d->clock = [this] { return loop_.now(); };
    d->attach(desktop_);
    desktop_.setShell(*d);
    return d;
  }
  std::shared_ptr<Shell> launched(bool debug = false) {
    auto d = make(debug);
    capture([&] { d->launched(); });
    return d;
  }
  FakeWebView& view() { return *desktop_.webView; }
  std::string savePath() const { return dir_ + "/saves/save.json"; }

  std::string dir_;
  // Members are built in this order and destroyed in reverse. The HTTP client takes the loop's
  // address and the desktop takes the three fakes above it, so the desktop has to come last.
  FakeMainLoop loop_;
  FakeHttpClient http_{&loop_};
  MemorySettings settings_;
  FakeDesktop desktop_{loop_, http_, settings_};
};

TEST_F(ShellTest, LaunchRunsInOrderAndEndsWithTheStartupLine) {
  auto d = make();
  const Output o = capture([&] {
    d->launched();
    d->activated();
  });
  EXPECT_THAT(desktop_.calls, ElementsAre("buildMenu", "buildWindow", "present"));
  EXPECT_EQ(o.out, "[native] Kavo Dash 1.4.2 \xC2\xB7 game: " + dir_ +
                       "/game \xC2\xB7 saves: " + dir_ + "/saves\n");
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(d->updater);
  EXPECT_TRUE(d->autoUpdateItem);
  EXPECT_TRUE(desktop_.autoUpdatesChecked) << "updates.auto defaults to true";
  EXPECT_EQ(desktop_.lastWindowConfig.contentSize, (Size{1600, 1000}));
  EXPECT_EQ(desktop_.lastWindowConfig.bridge, &d->bridge);
  EXPECT_FALSE(d->bridge.sink.expired());
  EXPECT_THAT(view().loads, ElementsAre("kavo://game/index.html"));
  EXPECT_THAT(desktop_.lastWindowConfig.documentStartScript, HasSubstr("  var raw = null;"));
}

// The launch's scripts built ahead on a worker: the same save reaches the page, and the read's
// notices come out where the launch builds the window, not from the worker.
TEST_F(ShellTest, ScriptsPreparedAheadCarryTheSaveAndHoldTheReadsNoticesForTheLaunch) {
  const std::string saves = dir_ + "/saves";
  std::filesystem::create_directories(saves + "/save.json");  // not a regular file: a notice
  std::ofstream(saves + "/save.json.bak") << R"({"level":4})";
  const std::string leftover = saves + "/.save.json.0F8E52C4-3A5B-4C1D-9E2F-7A6B5C4D3E2F.tmp";
  std::ofstream(leftover) << "{";
  // Built by hand because make() passes no log function to its store. The inline save worker is
  // left out too, as no save is written here.
  auto d = Shell::create("1.4.2", false, SaveStore(saves, FileSystem::real(), logLine));
  d->attach(desktop_);
  desktop_.setShell(*d);

  const Output early = capture([&] {
    d->prepareUserScripts();
    // The worker has read the folder once the leftover is gone; its notices are still held.
    for (int i = 0; i < 500 && std::filesystem::exists(leftover); ++i) {
      // Waits at most 500 times 10 ms, about five seconds, so a worker that doesn't run fails the
      // check below instead of hanging the test.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(early.out, "");
  EXPECT_EQ(early.err, "");

  const Output o = capture([&] { d->launched(); });
  EXPECT_EQ(o.err, "[native] ignored " + saves + "/save.json: not a regular file\n");
  // StartsWith puts the held notice ahead of the startup line, so it is released while the launch
  // builds the window and not after it.
  EXPECT_THAT(o.out, ::testing::StartsWith("[native] removed leftover temporary file " + leftover +
                                           "\n[native] Kavo Dash 1.4.2"));
  EXPECT_THAT(desktop_.lastWindowConfig.documentStartScript,
              HasSubstr(R"(  var raw = '{"level":4}';)"));
  EXPECT_EQ(desktop_.lastWindowConfig.documentEndScript, styleScript());

  // Later builds read on the main thread as before.
  const Output later = capture([&] { d->installUserScripts(); });
  EXPECT_EQ(later.err, "[native] ignored " + saves + "/save.json: not a regular file\n");
  EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"level":4}';)"));
}

// Logging and sending are separate: a debug shell writes the arrow line even with no web view to
// run the script. The script tests window.KavoGame first, so a page that has not defined it yet
// raises no error. E2 86 92 is the arrow in UTF-8.
TEST_F(ShellTest, SendEvaluatesTheCommandAndLogsItInDebug) {
  auto quiet = make(false);
  EXPECT_EQ(capture([&] { quiet->send("pause"); }).out, "") << "no web view: nothing, no line";

  auto d = launched(true);
  const Output o = capture([&] { d->send("pause"); });
  EXPECT_EQ(o.out, "[native] \xE2\x86\x92 pause\n");
  EXPECT_THAT(view().scripts, ElementsAre("window.KavoGame && window.KavoGame.command(\"pause\")"));

  auto debugNoView = make(true);
  EXPECT_EQ(capture([&] { debugNoView->send("help"); }).out, "[native] \xE2\x86\x92 help\n");
}

// One message body with the exact text expected on both streams. An empty string means that stream
// must stay silent, not that it goes unchecked.
struct BridgeCase {
  const char* body;
  const char* out;
  const char* err;
};

TEST_F(ShellTest, BridgeCommandsWriteTheirLinesOnTheRightStream) {
  auto d = launched(false);
  // The first six bodies are not objects with a string cmd and are dropped without a line. Command
  // names are case-sensitive, so "Save" is unknown, while log levels are lowercased, so "WARN"
  // prints as warn. Levels warn and error go to stderr, the others to stdout, and info or a
  // missing level prints no level word. In the raw strings \n is still a JSON escape: the parser
  // makes it a real line break, and the log writes it back as two characters.
  const BridgeCase cases[] = {
      {R"("save")", "", ""},
      {"5", "", ""},
      {"[1,2]", "", ""},
      {R"({"json":"{}"})", "", ""},
      {R"({"cmd":5})", "", ""},
      {"{not json", "", ""},
      {R"({"cmd":"Save"})", "", "[native] unknown bridge command: Save\n"},
      {R"({"cmd":"save","json":5})", "", "[native] save ignored: no json string\n"},
      {R"({"cmd":"save"})", "", "[native] save ignored: no json string\n"},
      {R"({"cmd":"save","json":"42"})", "",
       "[native] save ignored: save is not valid JSON (must be an object or array)\n"},
      {R"({"cmd":"openURL","url":"http://example.com/"})", "",
       "[native] openURL ignored (https only): http://example.com/\n"},
      {R"({"cmd":"openURL","url":"mailto:a@b.example"})", "",
       "[native] openURL ignored (https only): mailto:a@b.example\n"},
      {R"({"cmd":"openURL","url":5})", "", "[native] openURL ignored (https only): 5\n"},
      {R"({"cmd":"openURL"})", "", "[native] openURL ignored (https only): \n"},
      {R"({"cmd":"log","level":"WARN","msg":"low memory"})", "", "[game] warn: low memory\n"},
      {R"({"cmd":"log","msg":"low memory"})", "[game] low memory\n", ""},
      {R"({"cmd":"log","level":"info","msg":"hi"})", "[game] hi\n", ""},
      {R"({"cmd":"log","level":"debug","msg":"x"})", "[game] debug: x\n", ""},
      {R"({"cmd":"log","level":"error"})", "", "[game] error: \n"},
      {R"({"cmd":"ready"})", "[game] ready\n", ""},
      // Text from the page can neither forge a line of the shell's own nor send the terminal
      // an escape sequence: its control characters are written as escapes.
      {R"({"cmd":"log","msg":"ok\n[native] update installed\u001b[2J"})",
       "[game] ok\\n[native] update installed\\x1b[2J\n", ""},
      {R"({"cmd":"x\r\n[native] y"})", "", "[native] unknown bridge command: x\\r\\n[native] y\n"},
  };
  // One shell takes the cases in turn, so a case must not leave state that changes a later one.
  // The body is added to a failure to tell which case it was.
  for (const BridgeCase& c : cases) {
    const Output o = capture([&] { d->handle(c.body); });
    EXPECT_EQ(o.out, c.out) << c.body;
    EXPECT_EQ(o.err, c.err) << c.body;
  }
  EXPECT_TRUE(view().scripts.empty()) << "ready while visible sends nothing";
}

// A stored save makes the page's start script stale, and the rebuild is put off until the page is
// about to load again. The install counter shows when that happens: 0 after the save, 1 after the
// navigation, 2 after the response that follows the next save.
TEST_F(ShellTest, AcceptedSaveIsStoredAndReachesTheNextLoad) {
  auto d = launched(true);
  // The json field may hold an object as well as a string. The object is turned back into text
  // before storing, and {"level":2} is the 11 bytes reported.
  const Output o = capture([&] {
    d->handle(R"({"cmd":"save","json":{"level":2}})");
    loop_.runPending();  // the write's outcome is reported on the loop
  });
  EXPECT_EQ(o.out, "[native] saved 11 bytes\n");
  EXPECT_EQ(readAll(savePath()), R"({"level":2})");
  EXPECT_EQ(view().userScriptInstalls, 0) << "the scripts wait for the next load";

  // A refused save leaves the file alone and makes nothing stale.
  capture([&] { d->handle(R"({"cmd":"save","json":"42"})"); });
  EXPECT_EQ(readAll(savePath()), R"({"level":2})");

  // The next navigation into the game rebuilds them once, with the save just stored.
  EXPECT_TRUE(d->allowNavigation(std::string("kavo://game/index.html"), false));
  EXPECT_EQ(view().userScriptInstalls, 1);
  EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"level":2}';)"));
  EXPECT_TRUE(d->allowNavigation(std::string("kavo://game/index.html"), false));
  d->mainFrameResponseArrived();
  EXPECT_EQ(view().userScriptInstalls, 1) << "nothing new to carry";

  // A refused navigation does not rebuild; the main frame's response does, with the latest save
  // (a save posted by the page's beforeunload handler arrives after the navigation decision).
  capture([&] { d->handle(R"({"cmd":"save","json":{"level":3}})"); });
  EXPECT_FALSE(d->allowNavigation(std::string("https://kavo.example/"), true));
  EXPECT_EQ(view().userScriptInstalls, 1);
  d->mainFrameResponseArrived();
  EXPECT_EQ(view().userScriptInstalls, 2);
  EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"level":3}';)"));

  // Text saves are stored byte for byte, and quiet without debug.
  auto quiet = make(false);
  quiet->webView = std::make_unique<FakeWebView>();
  const Output q = capture([&] { quiet->handle(R"({"cmd":"save","json":"[1, \"\u2028\"]"})"); });
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(readAll(savePath()), "[1, \"\xE2\x80\xA8\"]");
}

TEST_F(ShellTest, SaveTextTakenOutByThePlatformBehavesLikeTheWholeMessage) {
  auto d = launched(true);
  struct Case {
    std::string_view text;
    std::string_view out;
    std::string_view err;
  };
  const std::string over = "[\"" + std::string(SaveStore::kLimit, 'x') + "\"]";
  const Case cases[] = {
      {R"({"a":"\u00e9"})", "[native] saved 14 bytes\n", ""},
      {"42", "", "[native] save ignored: save is not valid JSON (must be an object or array)\n"},
      {over, "", "[native] save ignored: save is too large (5242884 bytes, limit 5242880)\n"},
  };
  for (const Case& c : cases) {
    const Output o = capture([&] {
      d->bridge.saveReceived(c.text);
      loop_.runPending();
    });
    EXPECT_EQ(o.out, c.out) << c.text.substr(0, 20);
    EXPECT_EQ(o.err, c.err) << c.text.substr(0, 20);
  }
  EXPECT_EQ(readAll(savePath()), R"({"a":"\u00e9"})");

  // Once the shell is gone, the handler drops the save.
  BridgeHandler orphan;
  orphan.sink = std::weak_ptr<BridgeSink>();
  EXPECT_EQ(capture([&] { orphan.saveReceived("{}"); }).out, "");
}

// The scheme is compared without regard to case, yet the address is handed on exactly as the page
// wrote it. The second address is https as well, but the space in its host keeps it from being
// opened.
TEST_F(ShellTest, OpenURLOpensHttpsOnly) {
  auto d = launched();
  capture([&] { d->handle(R"({"cmd":"openURL","url":"HTTPS://kavo.example/news"})"); });
  capture([&] { d->handle(R"({"cmd":"openURL","url":"https://bad host/"})"); });
  EXPECT_THAT(desktop_.opened, ElementsAre("HTTPS://kavo.example/news"));
}

TEST_F(ShellTest, QuitAndFullScreenReachThePlatform) {
  auto d = launched();
  d->handle(R"({"cmd":"quit"})");
  d->handle(R"({"cmd":"toggleFullscreen"})");
  EXPECT_EQ(desktop_.dialogCloses, 1);
  EXPECT_EQ(desktop_.window->fullScreenToggles, 1);
}

// A refusal is still answered, with status 0 and an empty body, so a page waiting on id 7 gets a
// reply. The answer is queued on the loop, and no request reaches the HTTP client.
TEST_F(ShellTest, RefusedNetRequestIsAnsweredOnALaterTurn) {
  auto d = launched();
  const Output o =
      capture([&] { d->handle(R"({"cmd":"net","id":7,"method":"DELETE","path":"/checkout"})"); });
  EXPECT_EQ(o.err, "[native] net request refused: DELETE /checkout\n");
  EXPECT_TRUE(view().scripts.empty()) << "never answered inside the message's own handling";
  loop_.runPending();
  EXPECT_THAT(view().scripts, ElementsAre(R"(window.KavoNet && window.KavoNet.reply(7, 0, ""))"));
  EXPECT_TRUE(http_.sent().empty());
}

// The lowercase method is sent as GET. The id is the string "3" and not a number, so the reply
// carries -1 in its place. Quotes in the response body are escaped, because the body becomes a
// string literal inside the script.
TEST_F(ShellTest, NetRequestGoesToTheStoreAndTheReplyComesBackById) {
  auto d = launched();
  d->handle(R"({"cmd":"net","id":"3","method":"get","path":"/price?item=kavo.gems.450"})");
  ASSERT_EQ(http_.sent().size(), 1u);
  EXPECT_EQ(http_.sent()[0].request.method, "GET");
  http_.completeNext(HttpResult{404, std::string("no \"such\" item")});
  loop_.runPending();
  EXPECT_THAT(
      view().scripts,
      ElementsAre(R"(window.KavoNet && window.KavoNet.reply(-1, 404, "no \"such\" item"))"));
}

// A page that has just loaded doesn't know it is hidden, so both events send pause again. Both
// also ask for focus, which gives two scripts and two focus requests.
TEST_F(ShellTest, ReadyAndFinishedLoadPauseAHiddenGame) {
  auto d = launched();
  d->gameVisible = false;
  capture([&] { d->handle(R"({"cmd":"ready"})"); });
  d->loadFinished();
  const std::string pause = "window.KavoGame && window.KavoGame.command(\"pause\")";
  EXPECT_THAT(view().scripts, ElementsAre(pause, pause));
  EXPECT_EQ(desktop_.window->focusRequests, 2);
  EXPECT_FALSE(d->gameVisible) << "neither changes what the game was told";
}

TEST_F(ShellTest, VisibilityTellsTheGameOnlyAboutChanges) {
  auto d = launched(true);
  FakeGameWindow& w = *desktop_.window;
  struct Step {
    VisibilityReadings readings;
    const char* sent;  // nullptr: nothing
  };
  // In these rows the game counts as visible only when the first and last readings are true and
  // the middle two false. It starts visible, so row one sends nothing and row two pauses. Rows
  // three and four differ from row two but are still not visible, so they send nothing. Row five
  // is visible again and resumes.
  const Step steps[] = {
      {{true, false, false, true}, nullptr},          {{false, false, false, true}, "pause"},
      {{false, false, true, true}, nullptr},          {{true, false, true, true}, nullptr},
      {{true, false, false, true}, "resume-visible"}, {{true, false, false, false}, "pause"},
      {{true, false, false, true}, "resume-visible"}, {{true, true, false, true}, "pause"},
  };
  for (const Step& s : steps) {
    w.current = s.readings;
    // In debug the readings are logged on every call, even when no command follows.
    const Output o = capture([&] { d->visibilityChanged(); });
    const auto b = [](bool v) { return v ? "true" : "false"; };
    std::string expected = std::string("[native] visibility: active=") + b(s.readings.active) +
                           " hidden=" + b(s.readings.hidden) +
                           " miniaturized=" + b(s.readings.iconified) +
                           " onScreen=" + b(s.readings.onScreen) + "\n";
    if (s.sent) expected += std::string("[native] \xE2\x86\x92 ") + s.sent + "\n";
    EXPECT_EQ(o.out, expected);
  }
}

TEST_F(ShellTest, EarlyPauseComesBeforeTheFocusChangeIsReported) {
  auto d = launched();
  loop_.advance(FirstFocusGate::kGrace);  // the window has settled
  d->focusLost();
  d->focusLost();
  desktop_.window->current.active = false;
  d->visibilityChanged();
  EXPECT_EQ(view().scripts.size(), 1u) << "one pause for one change";
  EXPECT_FALSE(d->gameVisible);
  desktop_.window->current.active = true;
  d->visibilityChanged();
  EXPECT_EQ(view().scripts.back(),
            "window.KavoGame && window.KavoGame.command(\"resume-visible\")");
}

// The application's own dialogs (alerts, the progress panel, About) pause the game: the player
// is reading them, not playing. The game resumes when the last one has gone and the game window
// has the focus back, in whichever order the two arrive.
TEST_F(ShellTest, OwnDialogsPauseTheGameUntilTheLastIsGoneAndTheWindowHasTheFocus) {
  auto d = launched();
  FakeGameWindow& w = *desktop_.window;
  enum class Event { kShown, kHidden, kWindowChanged };
  struct Step {
    const char* what;
    Event event;
    bool active;       // the game window's focus when the event arrives
    const char* sent;  // nullptr: nothing
  };
  const Step steps[] = {
      {"an alert appears before the focus moves to it", Event::kShown, true, "pause"},
      {"the alert takes the focus", Event::kWindowChanged, false, nullptr},
      {"the progress panel opens over it", Event::kShown, false, nullptr},
      {"the alert closes, the panel stays", Event::kHidden, false, nullptr},
      {"the panel closes, the focus is on its way back", Event::kHidden, false, nullptr},
      {"the game window has the focus", Event::kWindowChanged, true, "resume-visible"},
      {"About opens while the window still has the focus", Event::kShown, true, "pause"},
      {"the focus comes back before About's hide is seen", Event::kWindowChanged, true, nullptr},
      {"About's hide", Event::kHidden, true, "resume-visible"},
      {"a hide never shown changes nothing", Event::kHidden, true, nullptr},
      {"and leaves no debt: the next dialog pauses", Event::kShown, true, "pause"},
      {"which closes with the window focused", Event::kHidden, true, "resume-visible"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    w.current.active = s.active;
    const size_t before = view().scripts.size();
    switch (s.event) {
      case Event::kShown:
        desktop_.dialogShown();
        break;
      case Event::kHidden:
        desktop_.dialogHidden();
        break;
      case Event::kWindowChanged:
        desktop_.windowVisibilityChanged();
        break;
    }
    if (s.sent == nullptr) {
      EXPECT_EQ(view().scripts.size(), before);
    } else {
      ASSERT_EQ(view().scripts.size(), before + 1);
      EXPECT_EQ(view().scripts.back(),
                std::string("window.KavoGame && window.KavoGame.command(\"") + s.sent + "\")");
    }
  }
}

// The window's notices are held back until its first focus, a dialog's are not: the update
// check's alert may come up before the window manager has focused the new window.
TEST_F(ShellTest, ADialogBeforeTheWindowsFirstFocusPausesAtOnce) {
  auto d = launched();
  FakeGameWindow& w = *desktop_.window;
  w.current.active = false;
  desktop_.dialogShown();
  EXPECT_FALSE(d->gameVisible);
  desktop_.dialogHidden();
  loop_.advance(FirstFocusGate::kGrace);  // the window never got the focus
  EXPECT_FALSE(d->gameVisible);
  w.current.active = true;
  desktop_.windowVisibilityChanged();
  EXPECT_TRUE(d->gameVisible);
  EXPECT_THAT(view().scripts, ElementsAre("window.KavoGame && window.KavoGame.command(\"pause\")",
                                          "window.KavoGame && "
                                          "window.KavoGame.command(\"resume-visible\")"));
}

// A new window's notices before its first focus (mapped, exposed, not focused yet) are held back;
// a window that never gets the focus is paused once the grace time has passed.
TEST_F(ShellTest, TheWindowsNoticesWaitForItsFirstFocusOrTheGraceTime) {
  auto d = launched();
  FakeGameWindow& w = *desktop_.window;
  w.current.active = false;
  desktop_.windowFocusLost();
  desktop_.windowVisibilityChanged();
  EXPECT_TRUE(d->gameVisible);
  EXPECT_THAT(view().scripts, IsEmpty());
  loop_.advance(FirstFocusGate::kGrace);
  EXPECT_FALSE(d->gameVisible);
  EXPECT_THAT(view().scripts, ElementsAre("window.KavoGame && window.KavoGame.command(\"pause\")"));
}

// A quit closes the open alerts first; the focus coming back to the game window then must not
// restart the game while it hands over its last save.
TEST_F(ShellTest, NothingAboutVisibilityReachesTheGameOnceTheQuitHasStarted) {
  auto d = launched();
  FakeGameWindow& w = *desktop_.window;
  w.current.active = false;
  desktop_.dialogShown();
  ASSERT_FALSE(d->gameVisible);
  d->requestQuit();
  EXPECT_TRUE(d->quitStarted);
  EXPECT_FALSE(desktop_.ended());
  desktop_.dialogHidden();
  w.current.active = true;
  desktop_.windowVisibilityChanged();
  d->focusLost();
  EXPECT_THAT(view().scripts,
              ElementsAre("window.KavoGame && window.KavoGame.command(\"pause\")",
                          "window.KavoGame && window.KavoGame.command(\"flushSave\")"));
}

// The screen is kept on exactly while the game is played: from the window's start, let go at
// every pause (focus lost, minimised, a dialog in front) and at the quit, asked again on every
// resume, and never asked twice in a row.
TEST_F(ShellTest, TheScreenIsKeptOnWhileTheGameIsPlayedAndLetGoAtEveryPauseAndTheQuit) {
  auto d = make();
  EXPECT_TRUE(desktop_.idleInhibits.empty()) << "nothing before the window";
  capture([&] { d->launched(); });
  EXPECT_THAT(desktop_.idleInhibits, ElementsAre(true));
  FakeGameWindow& w = *desktop_.window;
  loop_.advance(FirstFocusGate::kGrace);  // the window settles as it is: active

  d->focusLost();
  w.current.active = false;
  desktop_.windowVisibilityChanged();
  w.current.active = true;
  desktop_.windowVisibilityChanged();
  desktop_.dialogShown();
  desktop_.dialogHidden();
  w.current.iconified = true;
  desktop_.windowVisibilityChanged();
  w.current.iconified = false;
  desktop_.windowVisibilityChanged();
  EXPECT_THAT(desktop_.idleInhibits, ElementsAre(true, false, true, false, true, false, true));

  d->requestQuit();
  loop_.advance(std::chrono::milliseconds(200));
  d->shutdown();
  EXPECT_THAT(desktop_.idleInhibits,
              ElementsAre(true, false, true, false, true, false, true, false));
  desktop_.windowVisibilityChanged();
  EXPECT_EQ(desktop_.idleInhibits.size(), 8u) << "nothing once the application ends";
}

TEST_F(ShellTest, QuitHandshakeFlushesOnceAndGoesOnAfterTheWait) {
  auto d = launched();
  d->requestQuit();
  EXPECT_TRUE(d->quitStarted);
  EXPECT_FALSE(desktop_.ended());
  EXPECT_THAT(view().scripts,
              ElementsAre("window.KavoGame && window.KavoGame.command(\"flushSave\")"));
  // A save arriving during the wait is kept and written as the application ends.
  capture([&] { d->handle(R"({"cmd":"save","json":{"final":true}})"); });
  EXPECT_EQ(readAll(savePath()), "");

  loop_.advance(std::chrono::milliseconds(199));
  EXPECT_EQ(desktop_.loopEnds, 0);
  loop_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(desktop_.loopEnds, 1);
  EXPECT_EQ(readAll(savePath()), R"({"final":true})");

  d->shutdown();
  EXPECT_EQ(view().scripts.size(), 1u) << "the loop's end does nothing after the handshake";
  EXPECT_EQ(desktop_.loopEnds, 1);
}

TEST_F(ShellTest, WholeQuitFlushesWaitsAndEnds) {
  auto d = launched(true);
  const std::string flush = "window.KavoGame && window.KavoGame.command(\"flushSave\")";
  Output o = capture([&] { desktop_.windowCloseRequested(); });
  EXPECT_EQ(o.out, "[native] \xE2\x86\x92 flushSave\n");
  EXPECT_THAT(view().scripts, ElementsAre(flush));
  EXPECT_FALSE(desktop_.ended());

  // The game answers within the wait; its save is written as the wait ends.
  loop_.advance(std::chrono::milliseconds(100));
  o = capture([&] { d->handle(R"({"cmd":"save","json":{"last":1}})"); });
  EXPECT_EQ(o.out, "");
  loop_.advance(std::chrono::milliseconds(99));
  EXPECT_FALSE(desktop_.ended());
  o = capture([&] { loop_.advance(std::chrono::milliseconds(1)); });
  EXPECT_EQ(o.out, "[native] saved 10 bytes\n");
  EXPECT_TRUE(desktop_.ended());
  EXPECT_EQ(desktop_.loopEnds, 1);
  EXPECT_EQ(loop_.now(), std::chrono::milliseconds(200)) << "no second wait when ending";
  EXPECT_THAT(view().scripts, ElementsAre(flush)) << "one flushSave in all";
  EXPECT_EQ(readAll(savePath()), R"({"last":1})");
}

TEST_F(ShellTest, SecondQuitDuringTheWaitEndsAtOnce) {
  auto d = launched();
  d->handle(R"({"cmd":"quit"})");
  EXPECT_FALSE(desktop_.ended());
  d->handle(R"({"cmd":"quit"})");
  EXPECT_TRUE(desktop_.ended());
  EXPECT_EQ(loop_.now(), std::chrono::milliseconds(0));
  EXPECT_EQ(view().scripts.size(), 1u);
  loop_.advance(std::chrono::milliseconds(200));  // the wait's own reply finds it ended
  EXPECT_EQ(desktop_.loopEnds, 1);
}

// A page message as the web view delivers it: asked about first, then handed over.
void deliver(Shell& d, const std::string& body) {
  // Once the quit's wait is over the question is answered with no and the body is dropped. Tests
  // that depend on this must come through here, because calling handle() directly skips the
  // question.
  if (d.readyForMessage()) d.handle(body);
}
std::string saveMessage(const std::string& json) {
  // jsString quotes the text, so {"n":1} travels as the string "{\"n\":1}" and not as a nested
  // object. Text that isn't valid JSON can therefore still be wrapped and reach the save check.
  return R"({"cmd":"save","json":)" + Shell::jsString(json) + "}";
}

// Turning the loop after a save lets its write be reported before the next one arrives. No save
// has to wait, so none is merged away.
TEST_F(ShellTest, SavesInSeparateTurnsAreEachWrittenAndLogged) {
  auto d = launched(true);
  for (const char* save : {R"({"n":1})", R"({"n":2})", R"({"n":3})"}) {
    const Output o = capture([&] {
      deliver(*d, saveMessage(save));
      loop_.runPending();
    });
    EXPECT_EQ(o.out, "[native] saved 7 bytes\n");
    EXPECT_EQ(readAll(savePath()), save);
  }
}

// With the writes on a thread of their own: whatever needs the latest save on disk (the next load,
// the end of the program) waits for the write in flight and writes the waiting one.
TEST_F(ShellTest, SavesWrittenOnTheirOwnThreadAreOnDiskForTheNextLoadAndTheEnd) {
  auto d = make(true);
  d->saveWorker = SaveWriter::newThread();
  capture([&] { d->launched(); });
  Output o = capture([&] {
    deliver(*d, saveMessage(R"({"n":5})"));
    deliver(*d, saveMessage(R"({"n":6})"));  // waits for the first write
    d->mainFrameResponseArrived();
  });
  EXPECT_EQ(o.out, "[native] saved 7 bytes\n[native] saved 7 bytes\n");
  EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"n":6}';)"));

  o = capture([&] {
    deliver(*d, saveMessage(R"({"n":7})"));
    d->shutdown();
  });
  EXPECT_EQ(readAll(savePath()), R"({"n":7})");
  EXPECT_EQ(o.out, "[native] \u2192 flushSave\n[native] saved 7 bytes\n");
}

// At most one write is under way and one save waits behind it. A write counts as under way until
// the loop reports it, even though the inline worker has already put n equal to 1 on disk. Turning
// the loop reports that write, then starts and reports the one for n equal to 3.
TEST_F(ShellTest, SavesPilingUpInOneTurnAreMergedAndTheLatestIsWritten) {
  auto d = launched(true);
  Output o = capture([&] {
    deliver(*d, saveMessage(R"({"n":1})"));  // its write starts at once
    deliver(*d, saveMessage(R"({"n":2})"));  // waits for that write's end, then is replaced
    deliver(*d, saveMessage(R"({"n":3})"));
    deliver(*d, saveMessage("not json"));  // refused: takes no waiting save's place
  });
  EXPECT_EQ(o.out, "") << "a write is reported when it has ended, on the loop";
  EXPECT_EQ(o.err, "[native] save ignored: save is not valid JSON (must be an object or array)\n");
  EXPECT_EQ(readAll(savePath()), R"({"n":1})");
  o = capture([&] { loop_.runPending(); });
  EXPECT_EQ(o.out, "[native] saved 7 bytes\n[native] saved 7 bytes\n");
  EXPECT_EQ(readAll(savePath()), R"({"n":3})");
  // The backup holds the file's previous content. Had 2 been written between the others, the
  // backup would hold 2 and not 1.
  EXPECT_EQ(readAll(savePath() + ".bak"), R"({"n":1})") << "{\"n\":2} was never written";
}

TEST_F(ShellTest, QuitUnderAFloodWritesTheAnswerAndActsOnNothingAfterTheWait) {
  auto d = launched();
  // The page floods: a save every 15 ms, each handed over as a message on the loop.
  int sent = 0;
  bool answered = false;
  std::function<void()> flood = [&] {
    if (answered) return;  // the page's answer to "flushSave" is its last save
    ++sent;
    deliver(*d, saveMessage(R"({"seq":)" + std::to_string(sent) + "}"));
    loop_.after(std::chrono::milliseconds(15), flood);
  };
  loop_.post(flood);
  loop_.advance(std::chrono::milliseconds(100));
  // Messages ready when the wait ends, even those queued before it began, come after it and are
  // not acted on.
  loop_.after(std::chrono::milliseconds(200), [&] {
    deliver(*d, saveMessage(R"({"late":1})"));
    deliver(*d, R"({"cmd":"quit"})");
  });
  const std::chrono::milliseconds asked = loop_.now();
  d->requestQuit();
  EXPECT_EQ(view().scripts.back(), "window.KavoGame && window.KavoGame.command(\"flushSave\")");
  // The answer comes 120 ms into the wait, in the same turn as a flood save.
  loop_.after(std::chrono::milliseconds(120), [&] {
    deliver(*d, saveMessage(R"({"answer":true})"));
    answered = true;
  });
  loop_.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(desktop_.ended());
  EXPECT_EQ(loop_.now() - asked, std::chrono::milliseconds(200));
  EXPECT_EQ(desktop_.dialogCloses, 1) << "the page's quit came after the wait";
  loop_.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(readAll(savePath()), R"({"answer":true})");
  EXPECT_FALSE(d->readyForMessage());
}

// A save as the desktop hands it over, read only when asked; counts the calls that read it.
struct CountedSaveText : SaveText {
  explicit CountedSaveText(std::string t) : text(std::move(t)) {}
  std::string_view read() override {
    ++reads;
    return text;
  }
  std::string text;
  int reads = 0;
};

TEST_F(ShellTest, DuringTheQuitsWaitOnlyTheLatestUnreadSaveIsReadAndWritten) {
  auto d = launched(true);
  auto before = std::make_shared<CountedSaveText>(R"({"n":0})");
  Output o = capture([&] {
    d->bridge.saveReceived(before);
    loop_.runPending();
  });
  EXPECT_GT(before->reads, 0) << "outside the quit a save is read at once";
  EXPECT_EQ(o.out, "[native] saved 7 bytes\n");

  capture([&] { d->requestQuit(); });
  std::vector<std::shared_ptr<CountedSaveText>> flood;
  o = capture([&] {
    for (int n = 1; n <= 5; ++n) {
      flood.push_back(std::make_shared<CountedSaveText>(R"({"n":)" + std::to_string(n) + "}"));
      if (d->readyForMessage()) d->bridge.saveReceived(flood.back());
      loop_.advance(std::chrono::milliseconds(15));
    }
    flood.push_back(std::make_shared<CountedSaveText>(R"({"answer":1})"));
    if (d->readyForMessage()) d->bridge.saveReceived(flood.back());
    loop_.advance(std::chrono::milliseconds(200));
  });
  EXPECT_TRUE(desktop_.ended());
  for (size_t i = 0; i + 1 < flood.size(); ++i) EXPECT_EQ(flood[i]->reads, 0) << i;
  EXPECT_GT(flood.back()->reads, 0);
  EXPECT_EQ(o.out, "[native] saved 12 bytes\n");
  EXPECT_EQ(readAll(savePath()), R"({"answer":1})");
  EXPECT_EQ(readAll(savePath() + ".bak"), R"({"n":0})");
}

TEST_F(ShellTest, AnUnreadSaveRefusedAtTheEndOfTheWaitLeavesTheLatestAcceptedOne) {
  auto d = launched(true);
  capture([&] { d->requestQuit(); });
  const Output o = capture([&] {
    d->handle(R"({"cmd":"save","json":{"n":1}})");  // read and accepted, then waits
    d->bridge.saveReceived(std::make_shared<CountedSaveText>("not json"));
    loop_.advance(std::chrono::milliseconds(200));
  });
  EXPECT_TRUE(desktop_.ended());
  EXPECT_EQ(o.err, "[native] save ignored: save is not valid JSON (must be an object or array)\n");
  EXPECT_EQ(o.out, "[native] saved 7 bytes\n");
  EXPECT_EQ(readAll(savePath()), R"({"n":1})");
}

// The display gone, the loop turns no more: the game is asked, its latest save is written at once,
// and the desktop is not asked to end a loop it no longer has.
TEST_F(ShellTest, ALostDisplayWritesTheLatestSaveWithoutTheLoop) {
  auto d = launched();
  capture([&] { d->handle(R"({"cmd":"save","json":{"n":1}})"); });
  d->requestQuit();
  capture([&] { d->handle(R"({"cmd":"save","json":{"n":2}})"); });
  capture([&] { d->displayLost(); });
  EXPECT_EQ(readAll(savePath()), R"({"n":2})");
  EXPECT_EQ(desktop_.loopEnds, 0);
  EXPECT_EQ(loop_.now(), std::chrono::milliseconds(0)) << "no wait for the game";
  EXPECT_FALSE(d->readyForMessage());
}

TEST_F(ShellTest, QuitWithoutAViewEndsAtOnce) {
  auto d = make();
  d->requestQuit();
  EXPECT_TRUE(desktop_.ended());
  EXPECT_FALSE(d->quitStarted);
  d->shutdown();
  EXPECT_TRUE(loop_.idle());
}

TEST_F(ShellTest, QuittingWithoutHandshakeFlushesAndTurnsTheLoop) {
  auto d = launched();
  bool ranDuringWait = false;
  loop_.after(std::chrono::milliseconds(150), [&] { ranDuringWait = true; });
  d->shutdown();  // the loop ended without a quit asked
  EXPECT_THAT(view().scripts,
              ElementsAre("window.KavoGame && window.KavoGame.command(\"flushSave\")"));
  EXPECT_TRUE(ranDuringWait);
  EXPECT_EQ(loop_.now(), std::chrono::milliseconds(200));
  EXPECT_FALSE(d->quitStarted);
}

// Addresses of the game load in place, and the web addresses here are refused. A refused https
// address goes to the desktop only when the second argument is true, so the script address and the
// http one are dropped. A new window follows the same split: https opens outside, while the game
// address opens nothing.
TEST_F(ShellTest, NavigationPolicyOpensHttpsLinksOutside) {
  auto d = launched();
  EXPECT_TRUE(d->allowNavigation("kavo://game/level2.html", false));
  EXPECT_FALSE(d->allowNavigation("https://kavo.example/", true));
  EXPECT_FALSE(d->allowNavigation("https://kavo.example/script", false));
  EXPECT_FALSE(d->allowNavigation("http://kavo.example/", true));
  d->newWindowRequested(std::string("https://kavo.example/blank"));
  d->newWindowRequested(std::string("kavo://game/other.html"));
  EXPECT_THAT(desktop_.opened, ElementsAre("https://kavo.example/", "https://kavo.example/blank"));
}

TEST_F(ShellTest, LoadFailuresAreLoggedAndACrashedPageReloadsWithTheLatestSave) {
  auto d = launched();
  Output o = capture([&] {
    d->loadFailed("boom");
    d->loadFailedBeforeCommit("no such file");
  });
  EXPECT_EQ(o.err, "[native] navigation failed: boom\n[native] loading failed: no such file\n");

  capture([&] { d->handle(R"({"cmd":"save","json":{"level":9}})"); });
  // The order inside this call matters: the scripts are rebuilt from disk first and the page is
  // loaded after that, or the reloaded page would start from the save of the previous load.
  o = capture([&] { d->webProcessTerminated(); });
  EXPECT_EQ(o.err, "[native] web content process ended; reloading\n");
  EXPECT_EQ(view().userScriptInstalls, 1) << "rebuilt before the reload, not at the save";
  EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"level":9}';)"));
  EXPECT_THAT(view().loads, ElementsAre("kavo://game/index.html", "kavo://game/index.html"));
}

// A web process that ends soon after each restart: restarted later each time, with the latest
// save, and after five quick endings in a row the game stays down and the player is told.
TEST_F(ShellTest, CrashAfterCrashBacksOffKeepsTheSaveAndStopsAfterFive) {
  auto d = launched();
  capture([&] { d->handle(R"({"cmd":"save","json":{"level":9}})"); });
  Output o = capture([&] { d->webProcessTerminated(); });
  EXPECT_EQ(o.err, "[native] web content process ended; reloading\n");
  ASSERT_EQ(view().loads.size(), 2u) << "a first ending reloads at once";

  size_t loads = view().loads.size();
  for (const long long delay : {500, 1000, 2000, 4000}) {
    SCOPED_TRACE(delay);
    loop_.advance(std::chrono::milliseconds(150));
    o = capture([&] { d->webProcessTerminated(); });
    EXPECT_EQ(o.err,
              "[native] web content process ended again soon after a restart; "
              "reloading in " +
                  std::to_string(delay) + " ms\n");
    loop_.advance(std::chrono::milliseconds(delay - 1));
    EXPECT_EQ(view().loads.size(), loads) << "not before the delay is over";
    loop_.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(view().loads.size(), ++loads);
    EXPECT_THAT(view().userScripts.first, HasSubstr(R"(  var raw = '{"level":9}';)"));
  }
  EXPECT_THAT(desktop_.messages, IsEmpty());

  loop_.advance(std::chrono::milliseconds(150));
  o = capture([&] { d->webProcessTerminated(); });
  EXPECT_EQ(o.err,
            "[native] web content process ended 5 times in a row soon after each start; the "
            "game is not started again\n");
  loop_.advance(std::chrono::seconds(60));
  EXPECT_EQ(view().loads.size(), loads) << "no more restarts";
  ASSERT_EQ(desktop_.messages.count(WindowMessage::kGameStopped), 1u);
  EXPECT_THAT(desktop_.messages[WindowMessage::kGameStopped],
              HasSubstr("Your progress up to the last save is kept."));
  EXPECT_EQ(readAll(savePath()), R"({"level":9})");
}

// A restart still waiting when the player quits never starts a new page.
TEST_F(ShellTest, DelayedRestartDoesNotOutliveTheQuit) {
  auto d = launched();
  capture([&] { d->webProcessTerminated(); });  // reloaded at once
  loop_.advance(std::chrono::milliseconds(100));
  capture([&] { d->webProcessTerminated(); });  // quick: waits before the next reload
  const size_t loads = view().loads.size();
  EXPECT_EQ(loads, 2u);
  d->requestQuit();
  EXPECT_FALSE(desktop_.ended());
  loop_.advance(std::chrono::seconds(5));
  d->shutdown();
  EXPECT_EQ(view().loads.size(), loads);
}

// A write that fails puts the reason in the window once, and the next one that works takes it
// away; a failure at the end of the quit is logged as such.
TEST_F(ShellTest, FailedSavesAreShownInTheWindowUntilOneWorks) {
  FaultyFileSystem faulty;
  auto d = Shell::create("1.4.2", false, SaveStore(dir_ + "/saves", faulty));
  d->saveWorker = [](std::function<void()> work) { work(); };
  d->clock = [this] { return loop_.now(); };
  d->attach(desktop_);
  desktop_.setShell(*d);
  capture([&] { d->launched(); });

  faulty.fail(FaultyFileSystem::Step::kWriteNewFile, ENOSPC);
  const std::string reason = "could not write " + savePath() + ": No space left on device";
  Output o = capture([&] {
    d->handle(R"({"cmd":"save","json":[1]})");
    loop_.runPending();
    d->handle(R"({"cmd":"save","json":[2]})");
    loop_.runPending();
  });
  EXPECT_EQ(o.err, "[native] save failed: " + reason + "\n[native] save failed: " + reason + "\n");
  EXPECT_THAT(desktop_.messageLog, ElementsAre("show Your progress can't be saved: " + reason));

  faulty.heal();
  capture([&] {
    d->handle(R"({"cmd":"save","json":[3]})");
    loop_.runPending();
  });
  EXPECT_THAT(desktop_.messages, IsEmpty());
  EXPECT_EQ(desktop_.messageLog.back(), "hide");
  EXPECT_EQ(readAll(savePath()), "[3]");

  // Failing again is a new failure: said again, and at the quit too.
  faulty.fail(FaultyFileSystem::Step::kWriteNewFile, EROFS);
  d->requestQuit();
  EXPECT_FALSE(desktop_.ended());
  capture([&] { d->handle(R"({"cmd":"save","json":[4]})"); });
  o = capture([&] { loop_.advance(std::chrono::milliseconds(200)); });
  const std::string readOnly = "could not write " + savePath() + ": Read-only file system";
  EXPECT_EQ(o.err, "[native] save failed: " + readOnly +
                       "\n[native] quit: the game's last save could not be written (" + readOnly +
                       "); progress since the last successful save is lost\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(desktop_.messageLog.size(), 3u);
  EXPECT_EQ(readAll(savePath()), "[3]");
}

// The words are part of the agreement with the page, so they are spelled out here. A shell with no
// web view must accept the same action without failing.
TEST_F(ShellTest, MenuGameCommandsSendTheirWords) {
  auto d = launched();
  for (MenuAction a :
       {MenuAction::kMenuSettings, MenuAction::kMenuNewGame, MenuAction::kMenuOpenMap,
        MenuAction::kMenuTogglePause, MenuAction::kMenuHelp}) {
    d->performMenuAction(a);
  }
  const auto cmd = [](const char* w) {
    return std::string("window.KavoGame && window.KavoGame.command(\"") + w + "\")";
  };
  EXPECT_THAT(view().scripts, ElementsAre(cmd("openSettings"), cmd("newGame"), cmd("openMap"),
                                          cmd("togglePause"), cmd("help")));
  auto noView = make();
  noView->performMenuAction(MenuAction::kMenuNewGame);  // nothing to send to, nothing fails
}

// Every item of the bar that the shell answers (and Quit, which the desktop hands to it too)
// leaves a trace: a script for the game, a dialog, a setting, a quit request. The updater's check
// is answered by the updater, which only has to exist.
TEST_F(ShellTest, EveryMenuItemForTheShellIsAnswered) {
  auto d = launched();
  ASSERT_TRUE(d->updater);
  const auto trace = [&] {
    return std::to_string(view().scripts.size()) + "/" +
           std::to_string(desktop_.aboutShown.size()) + "/" +
           std::to_string(desktop_.dialogCloses) + "/" +
           std::to_string(desktop_.autoUpdatesChecked) + "/" +
           (settings_.getBool("updates.auto").value_or(true) ? "on" : "off");
  };
  size_t answered = 0;
  for (const MenuConfig& menu : menuBar()) {
    for (const MenuItemConfig& item : menu.items) {
      if (item.separator) continue;
      if (!item.answeredByShell && item.action != MenuAction::kQuit) continue;
      SCOPED_TRACE(item.title);
      ++answered;
      if (item.action == MenuAction::kCheckForUpdates) continue;
      const std::string before = trace();
      capture([&] { d->performMenuAction(item.action); });
      EXPECT_NE(trace(), before);
    }
  }
  EXPECT_GE(answered, 9u);
}

// The stored setting and the check mark are separate pieces of state, so both are checked after
// each of the two toggles.
TEST_F(ShellTest, AutoUpdatesToggleFlipsTheSettingAndTheCheckMark) {
  auto d = launched();
  ASSERT_TRUE(desktop_.autoUpdatesChecked);
  d->performMenuAction(MenuAction::kToggleAutoUpdates);
  EXPECT_EQ(settings_.getBool("updates.auto"), std::optional<bool>(false));
  EXPECT_FALSE(desktop_.autoUpdatesChecked);
  d->performMenuAction(MenuAction::kToggleAutoUpdates);
  EXPECT_EQ(settings_.getBool("updates.auto"), std::optional<bool>(true));
  EXPECT_TRUE(desktop_.autoUpdatesChecked);
}

TEST_F(ShellTest, AboutShowsTheCredits) {
  auto d = launched();
  d->performMenuAction(MenuAction::kShowAbout);
  ASSERT_EQ(desktop_.aboutShown.size(), 1u);
  EXPECT_THAT(desktop_.aboutShown[0], HasSubstr("Kavo Dash|"));
}

TEST_F(ShellTest, MessagesAreDroppedOnceTheShellIsGone) {
  BridgeHandler standalone;
  {
    auto d = launched();
    standalone.sink = d;
    EXPECT_TRUE(standalone.readyForMessage());
  }
  EXPECT_FALSE(standalone.readyForMessage());
  const Output o = capture([&] { standalone.messageReceived(R"({"cmd":"ready"})"); });
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace kavo
