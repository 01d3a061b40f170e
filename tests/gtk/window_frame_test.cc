/*
 * Checks which frame a window opens with and when a changed frame is written to the store. The
 * first test feeds openingFrame() a table of remembered frames and monitors. The recorder tests
 * share a counting store, a fake main loop whose time moves only by advance(), and current_, which
 * plays the window's present geometry. frameChanged() carries no frame: the recorder asks for
 * current_ through a callback, so a test sets current_, gives notice, moves time or calls flush(),
 * and then counts the writes.
 */
#include "gtk/window_frame.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_main_loop.h"

namespace kavo {

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the printed type.
// Inside the unnamed namespace below it would not be found, and a failure would not show the frame
// in this form.
void PrintTo(const WindowFrame& f, std::ostream* os) {
  *os << "{" << f.x << ", " << f.y << ", " << f.width << " x " << f.height << "}";
}
void PrintTo(const OpeningFrame& f, std::ostream* os) {
  *os << f.width << " x " << f.height;
  if (f.position) *os << " at " << f.position->x << ", " << f.position->y;
}

namespace {

using namespace std::chrono_literals;
using Position = OpeningFrame::Position;

// The smallest window: 960 x 600 of game below a 25-pixel menu bar.
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 625;

const std::vector<ScreenArea> kOneMonitor = {{0, 0, 1920, 1050}};
// A laptop panel with a larger monitor to its left, whose top is higher.
const std::vector<ScreenArea> kTwoMonitors = {{0, 0, 1440, 870}, {-2560, -300, 2560, 1410}};

TEST(OpeningFrameTest, WhatOfTheRememberedFrameIsUsed) {
  struct Case {
    const char* name;
    std::optional<WindowFrame> remembered;
    std::vector<ScreenArea> monitors;
    // Two kinds of nothing: no OpeningFrame at all means the remembered frame is not used, while
    // one without a position keeps the size and drops only the place.
    std::optional<OpeningFrame> expected;
  };
  // The position is kept when at least 64 pixels remain on a monitor. With x = 1856 on a width of
  // 1920, 64 columns are visible and the place stays; with x = 1857 only 63 are, and just the size
  // is used. Above the top, y = -636 with a height of 700 puts the bottom edge at 64, which is
  // enough.
  const std::vector<Case> cases = {
      {"nothing remembered", std::nullopt, kOneMonitor, std::nullopt},
      {"on the monitor", WindowFrame{100, 60, 1000, 700}, kOneMonitor,
       OpeningFrame{1000, 700, Position{100, 60}}},
      {"exactly the minimum", WindowFrame{0, 0, kMinWidth, kMinHeight}, kOneMonitor,
       OpeningFrame{kMinWidth, kMinHeight, Position{0, 0}}},
      {"one pixel too narrow", WindowFrame{0, 0, kMinWidth - 1, 700}, kOneMonitor, std::nullopt},
      {"one pixel too low", WindowFrame{0, 0, 1000, kMinHeight - 1}, kOneMonitor, std::nullopt},
      {"empty", WindowFrame{0, 0, 0, 0}, kOneMonitor, std::nullopt},
      {"hanging off the right, enough still on", WindowFrame{1920 - 64, 100, 1000, 700},
       kOneMonitor, OpeningFrame{1000, 700, Position{1920 - 64, 100}}},
      {"hanging off the right, a sliver on", WindowFrame{1920 - 63, 100, 1000, 700}, kOneMonitor,
       OpeningFrame{1000, 700, std::nullopt}},
      {"above the top, its bottom edge on", WindowFrame{100, 64 - 700, 1000, 700}, kOneMonitor,
       OpeningFrame{1000, 700, Position{100, 64 - 700}}},
      {"far away", WindowFrame{5000, 5000, 1000, 700}, kOneMonitor,
       OpeningFrame{1000, 700, std::nullopt}},
      {"bigger than the monitor: shrunk to it", WindowFrame{0, 0, 2400, 1400}, kOneMonitor,
       OpeningFrame{1920, 1050, Position{0, 0}}},
      {"on the second monitor", WindowFrame{-2000, -200, 1600, 1000}, kTwoMonitors,
       OpeningFrame{1600, 1000, Position{-2000, -200}}},
      {"big, on the second monitor: its size is kept there", WindowFrame{-2500, -250, 2400, 1300},
       kTwoMonitors, OpeningFrame{2400, 1300, Position{-2500, -250}}},
      {"big, mostly on the laptop: shrunk to the laptop", WindowFrame{-200, 0, 2400, 1300},
       kTwoMonitors, OpeningFrame{1440, 870, Position{-200, 0}}},
      {"on a monitor that is gone: centred on the first", WindowFrame{-2000, -200, 1600, 1000},
       kOneMonitor, OpeningFrame{1600, 1000, std::nullopt}},
      {"shrinking stops at the minimum", WindowFrame{0, 0, 1600, 1000},
       std::vector<ScreenArea>{{0, 0, 800, 600}},
       OpeningFrame{kMinWidth, kMinHeight, Position{0, 0}}},
      {"no monitor known: the size as it was",
       WindowFrame{100, 60, 2400, 1400},
       {},
       OpeningFrame{2400, 1400, std::nullopt}},
  };
  // The minimum acts twice. A remembered frame below it is refused whole, but one that is large
  // enough and then shrunk to a small monitor stops at it: 1600 x 1000 on 800 x 600 opens at 960 x
  // 625, larger than the monitor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openingFrame(c.remembered, c.monitors, kMinWidth, kMinHeight), c.expected);
  }
}

// A store that counts its writes.
class MemoryFrameStore : public WindowFrameStore {
 public:
  std::optional<WindowFrame> loadFrame(const std::string& name) const override {
    if (auto it = frames.find(name); it != frames.end()) return it->second;
    return std::nullopt;
  }
  void saveFrame(const std::string& name, const WindowFrame& frame) override {
    frames[name] = frame;
    // Counts a write of an identical frame too, which the map alone would not reveal.
    ++writes;
  }
  std::map<std::string, WindowFrame> frames;
  int writes = 0;
};

class GeometryRecorderTest : public ::testing::Test {
 protected:
  // Called by each test rather than in SetUp, so that a test can put a frame in the store before
  // the recorder exists.
  std::unique_ptr<GeometryRecorder> make() {
    return std::make_unique<GeometryRecorder>(store_, loop_, "KavoDashMainWindow", 500ms,
                                              [this] { return current_; });
  }

  MemoryFrameStore store_;
  FakeMainLoop loop_;
  std::optional<WindowFrame> current_ = WindowFrame{10, 20, 1000, 700};
};

TEST_F(GeometryRecorderTest, ABurstOfChangesIsWrittenOnceWithTheLatestGeometry) {
  auto recorder = make();
  EXPECT_EQ(recorder->remembered(), std::nullopt);
  for (int i = 0; i < 20; ++i) {
    current_ = WindowFrame{10 + i, 20, 1000 + i, 700};
    recorder->frameChanged();
    loop_.advance(10ms);
  }
  EXPECT_EQ(store_.writes, 0) << "nothing is written before the wait is over";
  // The notices came at 0, 10, up to 190 ms, and the loop left the clock at 200. This step reaches
  // 500 ms, which is the full wait after the first notice but only 310 ms after the last: later
  // notices must not restart the wait. The frame written is the one from i = 19, so x is 29 and
  // the width 1019.
  loop_.advance(300ms);
  EXPECT_EQ(store_.writes, 1);
  EXPECT_EQ(store_.frames["KavoDashMainWindow"], (WindowFrame{29, 20, 1019, 700}));
  EXPECT_EQ(recorder->remembered(), (WindowFrame{29, 20, 1019, 700}));
  EXPECT_TRUE(loop_.idle());

  // A change after the write starts a wait of its own.
  current_ = WindowFrame{50, 60, 1000, 700};
  recorder->frameChanged();
  loop_.advance(500ms);
  EXPECT_EQ(store_.writes, 2);
  EXPECT_EQ(store_.frames["KavoDashMainWindow"], (WindowFrame{50, 60, 1000, 700}));
}

TEST_F(GeometryRecorderTest, TheRememberedFrameIsNotWrittenAgain) {
  store_.frames["KavoDashMainWindow"] = WindowFrame{10, 20, 1000, 700};
  auto recorder = make();
  EXPECT_EQ(recorder->remembered(), (WindowFrame{10, 20, 1000, 700}));
  recorder->frameChanged();  // e.g. the first configure notice after the window is shown
  loop_.advance(1s);
  // Neither the end of the wait nor a flush may write a frame equal to the remembered one.
  recorder->flush();
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(GeometryRecorderTest, AFrameOutsideTheOrdinaryStateIsNeverWritten) {
  // Maximised, full screen or minimised when the wait ends (or when the program ends): the
  // last ordinary frame stays, even though the notice came while the window was ordinary.
  auto recorder = make();
  recorder->frameChanged();
  current_ = std::nullopt;
  loop_.advance(1s);
  recorder->flush();
  EXPECT_EQ(store_.writes, 0);
  EXPECT_TRUE(store_.frames.empty());
}

TEST_F(GeometryRecorderTest, FlushWritesAWaitingChangeNowAndOnlyOnce) {
  auto recorder = make();
  recorder->frameChanged();
  recorder->flush();
  EXPECT_EQ(store_.writes, 1);
  current_ = WindowFrame{99, 99, 1000, 700};  // a change nobody was told about
  // Had the wait survived the flush, it would now find the changed current_ and write a second
  // time; an unchanged frame would have hidden that.
  loop_.advance(1s);
  EXPECT_EQ(store_.writes, 1) << "the cancelled wait must not write";
  recorder->flush();  // but the end of the program looks at the window once more
  EXPECT_EQ(store_.writes, 2);
  EXPECT_EQ(store_.frames["KavoDashMainWindow"], (WindowFrame{99, 99, 1000, 700}));
}

TEST_F(GeometryRecorderTest, AWaitThatEndsAfterTheRecorderIsGoneDoesNothing) {
  auto recorder = make();
  recorder->frameChanged();
  // Destroying the recorder does not write the waiting change, so whoever wants it kept must call
  // flush() first. The loop outlives the recorder here, and a wait still acting on it would touch
  // a destroyed object.
  recorder.reset();
  loop_.advance(1s);
  EXPECT_EQ(store_.writes, 0);
}

}  // namespace
}  // namespace kavo
