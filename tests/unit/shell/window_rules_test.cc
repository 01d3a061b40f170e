#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/menu_table.h"
#include "shell/navigation_policy.h"
#include "shell/window_size.h"

namespace kavo {

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

namespace {

TEST(WindowSizeTest, FollowsTheScreenTable) {
  struct Case {
    std::optional<Size> screen;
    Size expected;
  };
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
  EXPECT_FALSE(newWindowOpensInBrowser(std::nullopt));
}

// The title without its mnemonic mark, as the player reads it.
std::string shown(const std::string& title) {
  std::string text;
  for (char c : title) {
    if (c != '_') text += c;
  }
  return text;
}

// The bar's shape as a player meets it: the four menus in order, each item titled and doing
// something, separators only between items, no title twice in one menu.
TEST(MenuTableTest, EveryMenuIsWellFormed) {
  std::vector<std::string> titles;
  for (const MenuConfig& menu : menuBar()) {
    titles.push_back(shown(menu.title));
    SCOPED_TRACE(menu.title);
    ASSERT_FALSE(menu.items.empty());
    EXPECT_FALSE(menu.items.front().separator);
    EXPECT_FALSE(menu.items.back().separator);
    std::set<std::string> seen;
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItemConfig& item = menu.items[i];
      if (item.separator) {
        EXPECT_FALSE(menu.items[i - 1].separator) << "two separators in a row at " << i;
        continue;
      }
      SCOPED_TRACE(item.title);
      EXPECT_FALSE(item.title.empty());
      EXPECT_TRUE(seen.insert(item.title).second) << "title used twice";
      EXPECT_NE(item.action, MenuAction::kNone);
      // Each shortcut is modifiers and then one key, as gtk_accelerator_parse reads it.
      for (const std::string& accel : item.shortcuts) {
        const std::string key = accel.substr(accel.rfind('>') + 1);  // all of it without '>'
        EXPECT_FALSE(key.empty()) << accel;
        EXPECT_EQ(key.find_first_of("<> "), std::string::npos) << accel;
      }
    }
  }
  EXPECT_THAT(titles, ::testing::ElementsAre("Game", "Edit", "View", "Help"));
}

// Every menu and every item has one mnemonic, a letter or digit, and no two menus, nor two items
// of one menu, share it: GTK would cycle between them instead of choosing.
TEST(MenuTableTest, EveryTitleHasAMnemonicOfItsOwn) {
  const auto checkOne = [](const std::string& title, std::set<char>& taken) {
    SCOPED_TRACE(title);
    EXPECT_EQ(std::count(title.begin(), title.end(), '_'), 1);
    const char letter = mnemonicOf(title);
    EXPECT_TRUE((letter >= 'a' && letter <= 'z') || (letter >= '0' && letter <= '9'));
    EXPECT_TRUE(taken.insert(letter).second) << "mnemonic '" << letter << "' used twice";
  };
  std::set<char> menuLetters;
  for (const MenuConfig& menu : menuBar()) {
    checkOne(menu.title, menuLetters);
    std::set<char> itemLetters;
    for (const MenuItemConfig& item : menu.items) {
      if (!item.separator) checkOne(item.title, itemLetters);
    }
  }
  EXPECT_EQ(mnemonicOf(menuBar().front().title), 'g');  // Alt+G opens the first menu
  EXPECT_EQ(mnemonicOf("Cu_t"), 't');
  EXPECT_EQ(mnemonicOf("No mark"), '\0');
  EXPECT_EQ(mnemonicOf("Trailing_"), '\0');
}

// Where a GNOME program with a menu bar keeps things: Quit last in the first menu, the settings
// last in Edit, the update items and About in Help and nowhere else, and none of the commands
// that only mean something on another desktop.
TEST(MenuTableTest, ItemsSitWhereThisDesktopPutsThem) {
  std::map<MenuAction, std::vector<std::string>> where;
  for (const MenuConfig& menu : menuBar()) {
    for (const MenuItemConfig& item : menu.items) {
      if (!item.separator) where[item.action].push_back(shown(menu.title));
    }
  }
  using ::testing::ElementsAre;
  using A = MenuAction;
  EXPECT_THAT(where[A::kCheckForUpdates], ElementsAre("Help"));
  EXPECT_THAT(where[A::kToggleAutoUpdates], ElementsAre("Help"));
  EXPECT_THAT(where[A::kShowAbout], ElementsAre("Help"));
  EXPECT_THAT(where[A::kMenuSettings], ElementsAre("Edit"));
  EXPECT_THAT(where[A::kQuit], ElementsAre("Game"));
  const std::vector<MenuConfig>& bar = menuBar();
  EXPECT_EQ(bar.front().items.back().action, A::kQuit);
  EXPECT_EQ(bar[1].items.back().action, A::kMenuSettings);
  EXPECT_EQ(bar.back().items.back().action, A::kShowAbout);
  for (const MenuConfig& menu : bar) {
    for (const MenuItemConfig& item : menu.items) {
      for (const char* foreign : {"Hide", "Zoom", "Bring All to Front"}) {
        EXPECT_EQ(shown(item.title).find(foreign), std::string::npos) << item.title;
      }
    }
  }
}

// One key combination must not stand for two items: GTK would give it to whichever came first.
TEST(MenuTableTest, NoShortcutIsUsedTwice) {
  std::map<std::string, std::string> owner;
  size_t shortcuts = 0;
  for (const MenuConfig& menu : menuBar()) {
    for (const MenuItemConfig& item : menu.items) {
      if (item.separator) continue;
      for (const std::string& accel : item.shortcuts) {
        ++shortcuts;
        const auto [it, fresh] = owner.emplace(accel, menu.title + " / " + item.title);
        EXPECT_TRUE(fresh) << accel << " is both " << it->second << " and " << item.title;
      }
    }
  }
  EXPECT_GE(shortcuts, 10u);  // the check above looked at a real bar
}

// Game commands and the shell's own features go to the shell; the standard commands stay with
// the window and the web view, and only the shell's actions have a command word.
TEST(MenuTableTest, ActionsGoWhereTheyAreAnswered) {
  const std::set<MenuAction> shellActions = {
      MenuAction::kShowAbout,   MenuAction::kMenuSettings,     MenuAction::kCheckForUpdates,
      MenuAction::kMenuNewGame, MenuAction::kMenuOpenMap,      MenuAction::kMenuTogglePause,
      MenuAction::kMenuHelp,    MenuAction::kToggleAutoUpdates};
  for (const MenuConfig& menu : menuBar()) {
    for (const MenuItemConfig& item : menu.items) {
      if (item.separator) continue;
      SCOPED_TRACE(item.title);
      EXPECT_EQ(item.answeredByShell, shellActions.count(item.action) == 1);
      if (!item.answeredByShell) {
        EXPECT_EQ(commandWordFor(item.action), nullptr);
      }
    }
  }
}

TEST(MenuTableTest, ShortcutsMapToThisDesktop) {
  const auto accelsOf = [](MenuAction action) {
    for (const MenuConfig& menu : menuBar()) {
      for (const MenuItemConfig& item : menu.items) {
        if (item.action == action) return item.shortcuts;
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
  EXPECT_THAT(accelsOf(A::kToggleFullScreen), ElementsAre("F11"));
  EXPECT_THAT(accelsOf(A::kQuit), ElementsAre("<Control>q"));
  EXPECT_THAT(accelsOf(A::kShowAbout), ElementsAre());
  // Every shortcut a player relies on is still there.
  EXPECT_THAT(accelsOf(A::kMenuOpenMap), ElementsAre("<Control>o"));
  EXPECT_THAT(accelsOf(A::kMenuTogglePause), ElementsAre("<Control>p"));
  EXPECT_THAT(accelsOf(A::kCloseWindow), ElementsAre("<Control>w"));
  EXPECT_THAT(accelsOf(A::kUndo), ElementsAre("<Control>z"));
  EXPECT_THAT(accelsOf(A::kCut), ElementsAre("<Control>x"));
  EXPECT_THAT(accelsOf(A::kCopy), ElementsAre("<Control>c"));
  EXPECT_THAT(accelsOf(A::kPaste), ElementsAre("<Control>v"));
  EXPECT_THAT(accelsOf(A::kSelectAll), ElementsAre("<Control>a"));
  EXPECT_THAT(accelsOf(A::kIconify), ElementsAre("<Control>m"));
  EXPECT_STREQ(commandWordFor(A::kMenuOpenMap), "openMap");
  EXPECT_EQ(commandWordFor(A::kCopy), nullptr);
}

}  // namespace
}  // namespace kavo
