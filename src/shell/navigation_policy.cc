/*
 * Both decisions rest on the scheme alone, which urlScheme cuts from the text and they compare as
 * written, letter case included.
 */
#include "shell/navigation_policy.h"

#include "util/fixed_names.h"

namespace kavo {

// The result is a view into `url`'s own characters, so it must not outlive them.
std::optional<std::string_view> urlScheme(std::string_view url) {
  const size_t colon = url.find(':');
  // Turning away a colon at 0 also keeps `scheme` non-empty, which front() below needs.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!(isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return std::nullopt;
    }
  }
  return scheme;
}

NavigationDecision decideNavigation(const std::optional<std::string>& url, bool linkClicked) {
  if (!url) return NavigationDecision::kAllow;
  const auto scheme = urlScheme(*url);
  // A relative text such as "index.html" ends here, while an absent URL was allowed above.
  if (!scheme) return NavigationDecision::kCancel;
  if (*scheme == fixed::kGameScheme || *scheme == "about" || *scheme == "blob" ||
      *scheme == "data") {
    return NavigationDecision::kAllow;
  }
  if (*scheme == "https" && linkClicked) return NavigationDecision::kCancelAndOpenInBrowser;
  return NavigationDecision::kCancel;
}

bool newWindowOpensInBrowser(const std::optional<std::string>& url) {
  // An empty optional never equals "https", so a URL without a scheme gives false.
  return url && urlScheme(*url) == std::optional<std::string_view>("https");
}

}  // namespace kavo
