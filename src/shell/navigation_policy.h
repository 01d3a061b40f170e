// Which URLs load inside the game, which go to the player's browser, and which are dropped.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo {

enum class NavigationDecision {
  kAllow,                  // loads inside the game
  kCancel,                 // stays where it is; nothing opens
  kCancelAndOpenInBrowser  // stays where it is; the URL opens in the browser
};

// The scheme of `url` as written (text before the first ":"), or nothing when it has none.
std::optional<std::string_view> urlScheme(std::string_view url);

// A navigation of the web view: game-internal schemes load; an https link the player clicked
// opens in the browser; everything else is cancelled.
NavigationDecision decideNavigation(const std::optional<std::string>& url, bool linkClicked);

// A request for a new window: only https opens, in the browser; no second view is ever made.
bool newWindowOpensInBrowser(const std::optional<std::string>& url);

}  // namespace kavo
