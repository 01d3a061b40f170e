/*
 * Checks three sets of rules through plain function calls, with no window open: the content size
 * for a screen, the verdict on a navigation, and the menu bar with its shortcuts. The size and
 * navigation tests walk a table of inputs and expected results. The menu test goes the other way:
 * it flattens menuBar() into rows and compares them, in order, with a table written out here, so a
 * change to the menus has to be made in both places.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/menu_table.h"
#include "main/navigation_policy.h"
#include "main/window_size.h"

namespace kavo {

// GoogleTest finds this by argument-dependent lookup, so it sits in kavo itself; inside the
// unnamed namespace below it would not be found. A failure then shows a size as "1559x974".
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

namespace {

TEST(WindowSizeTest, FollowsTheScreenTable) {
  struct Case {
    std::optional<Size> screen;
    Size expected;
  };
  // The sizes fit a 16:10 shape within 95 percent of the screen, less 28 in height, held between
  // 960x600 and 1600x1000. For 1920x1055 the height is 0.95 x 1055 - 28 = 974.25, shown as 974,
  // and the width 974.25 x 1.6 = 1558.8, shown as 1559. Rounding the height first would give 1558.
  const Case cases[] = {
      {Size{2560, 1415}, {1600, 1000}}, {Size{1920, 1055}, {1559, 974}},
      {Size{1440, 875}, {1285, 803}},   {Size{1024, 743}, {973, 608}},
      {Size{800, 600}, {960, 600}},     {std::nullopt, {1475, 922}},
      {Size{1700, 1100}, {1600, 1000}},  // 0.95 x 1100 - 28 = 1017: fits exactly enough
      {Size{100000, 700}, {1019, 637}},  // very wide but short: the height decides
      {Size{1200, 5000}, {1140, 713}},   // tall but narrow: the width decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentSize(c.screen), c.expected)
        << (c.screen ? c.screen->width : 0) << "x" << (c.screen ? c.screen->height : 0);
  }
}

TEST(NavigationPolicyTest, DecidesByScheme) {
  using D = NavigationDecision;
  struct Case {
    std::optional<std::string> url;
    bool link;
    D expected;
  };
  // The https URL appears with both values of link, and only the link opens the browser; http is
  // cancelled even as a link.
  const Case cases[] = {
      {std::nullopt, false, D::kAllow},
      {"kavo://game/index.html", false, D::kAllow},
      {"about:blank", false, D::kAllow},
      {"blob:kavo://game/1234", false, D::kAllow},
      {"data:text/html,hi", true, D::kAllow},
      {"https://kavo.example/", true, D::kCancelAndOpenInBrowser},
      {"https://kavo.example/", false, D::kCancel},
      {"http://kavo.example/", true, D::kCancel},
      {"file:///etc/passwd", true, D::kCancel},
      {"javascript:alert(1)", true, D::kCancel},
      {"no-scheme/path", true, D::kCancel},
      {"KAVO://game/", false, D::kCancel},  // schemes compare exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideNavigation(c.url, c.link), c.expected) << c.url.value_or("(none)");
  }
  EXPECT_TRUE(newWindowOpensInBrowser(std::string("https://kavo.example/x")));
  EXPECT_FALSE(newWindowOpensInBrowser(std::string("kavo://game/x")));
  EXPECT_FALSE(newWindowOpensInBrowser(std::string("http://kavo.example/x")));
  // No URL opens nothing here, although decideNavigation() allows a navigation without one.
  EXPECT_FALSE(newWindowOpensInBrowser(std::nullopt));
}

TEST(MenuTableTest, MatchesTheMenuBar) {
  struct Row {
    const char* menu;
    const char* title;  // "-" is a separator
    const char* key;
    unsigned modifiers;
    MenuAction action;
    bool delegate;
  };
  using A = MenuAction;
  constexpr unsigned C = kModCommand;
  // Items without a key still carry kModCommand; separators carry 0.
  const Row rows[] = {
      {"Kavo Dash", "About Kavo Dash", "", C, A::kShowAbout, true},
      {"Kavo Dash", "Settings\u2026", ",", C, A::kMenuSettings, true},
      {"Kavo Dash", "Check for Updates\u2026", "", C, A::kCheckForUpdates, true},
      {"Kavo Dash", "-", "", 0, A::kNone, false},
      {"Kavo Dash", "Hide Kavo Dash", "h", C, A::kHide, false},
      {"Kavo Dash", "-", "", 0, A::kNone, false},
      {"Kavo Dash", "Quit Kavo Dash", "q", C, A::kTerminate, false},
      {"Game", "New Game", "n", C, A::kMenuNewGame, true},
      {"Game", "Open World Map", "o", C, A::kMenuOpenMap, true},
      {"Game", "Pause / Resume", "p", C, A::kMenuTogglePause, true},
      {"Game", "-", "", 0, A::kNone, false},
      {"Game", "Close Window", "w", C, A::kPerformClose, false},
      {"Edit", "Undo", "z", C, A::kUndo, false},
      {"Edit", "Redo", "z", kModShift | C, A::kRedo, false},
      {"Edit", "-", "", 0, A::kNone, false},
      {"Edit", "Cut", "x", C, A::kCut, false},
      {"Edit", "Copy", "c", C, A::kCopy, false},
      {"Edit", "Paste", "v", C, A::kPaste, false},
      {"Edit", "Select All", "a", C, A::kSelectAll, false},
      {"View", "Enter Full Screen", "f", kModControl | C, A::kToggleFullScreen, false},
      {"Window", "Minimize", "m", C, A::kPerformMiniaturize, false},
      {"Window", "Zoom", "", C, A::kPerformZoom, false},
      {"Window", "-", "", 0, A::kNone, false},
      {"Window", "Bring All to Front", "", C, A::kArrangeInFront, false},
      {"Help", "Kavo Dash Help", "?", C, A::kMenuHelp, true},
      {"Help", "-", "", 0, A::kNone, false},
      {"Help", "Check for Updates\u2026", "", C, A::kCheckForUpdates, true},
      {"Help", "Check for Updates Automatically", "", C, A::kToggleAutoUpdates, true},
  };
  std::vector<Row> actual;
  std::vector<std::string> menus;
  for (const MenuConfig& menu : menuBar()) {
    menus.push_back(menu.title);
    for (const MenuItemConfig& item : menu.items) {
      if (item.separator) {
        actual.push_back({nullptr, "-", "", 0, A::kNone, false});
        continue;
      }
      // Title and key are filled in below with pointers into the item's own strings. They are read
      // after these loops end, so menuBar() must hand out a table that outlives them.
      actual.push_back(
          {nullptr, nullptr, nullptr, item.modifiers, item.action, item.targetIsDelegate});
      actual.back().title = item.title.c_str();
      actual.back().key = item.key.c_str();
    }
  }
  EXPECT_THAT(menus, ::testing::ElementsAre("Kavo Dash", "Game", "Edit", "View", "Window", "Help"));
  // Fatal on a mismatch, because the loop below indexes rows by the size of actual.
  ASSERT_EQ(actual.size(), std::size(rows));
  for (size_t i = 0; i < actual.size(); ++i) {
    const Row& want = rows[i];
    const Row& got = actual[i];
    SCOPED_TRACE(std::string(want.menu) + " / " + want.title);
    EXPECT_STREQ(got.title, want.title);
    if (std::string(want.title) == "-") continue;
    EXPECT_STREQ(got.key, want.key);
    EXPECT_EQ(got.modifiers, want.modifiers);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.delegate, want.delegate);
  }
}

TEST(MenuTableTest, ShortcutsMapToThisDesktop) {
  // Gives the accelerators of the first item with this action, in menu order. The "missing" entry
  // keeps an action that is in no menu apart from an item without a shortcut, which gives an empty
  // list.
  const auto accelsOf = [](MenuAction action) {
    for (const MenuConfig& menu : menuBar()) {
      for (const MenuItemConfig& item : menu.items) {
        if (item.action == action) return linuxAccelerators(item);
      }
    }
    return std::vector<std::string>{"missing"};
  };
  using ::testing::ElementsAre;
  using A = MenuAction;
  EXPECT_THAT(accelsOf(A::kMenuNewGame), ElementsAre("<Control>n"));
  EXPECT_THAT(accelsOf(A::kMenuSettings), ElementsAre("<Control>comma"));
  EXPECT_THAT(accelsOf(A::kMenuHelp), ElementsAre("<Control>question", "F1"));
  EXPECT_THAT(accelsOf(A::kRedo), ElementsAre("<Control><Shift>z"));
  // The table's Control+Command+F is not translated key by key as the others are: F11 replaces it.
  EXPECT_THAT(accelsOf(A::kToggleFullScreen), ElementsAre("F11"));
  EXPECT_THAT(accelsOf(A::kTerminate), ElementsAre("<Control>q"));
  EXPECT_THAT(accelsOf(A::kShowAbout), ElementsAre());
  EXPECT_STREQ(commandWordFor(A::kMenuOpenMap), "openMap");
  EXPECT_EQ(commandWordFor(A::kCopy), nullptr);
}

}  // namespace
}  // namespace kavo
