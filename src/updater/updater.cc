#include "updater/updater.h"

#include <utility>

#include "build_config.h"
#include "util/system.h"
#include "util/utf8.h"

namespace kavo {

Updater::Updater(std::string appId, std::string appName, std::string version, Settings& defaults)
    : appId_(std::move(appId)),
      appName_(std::move(appName)),
      version_(std::move(version)),
      productURL_(build::kDownloadPage),
      defaults_(defaults) {
  defaults_.registerDefault(kAutoKey, true);
}

std::optional<Url> Updater::url(std::string_view text) {
  text = trimUnicodeSpace(text);
  if (auto parsed = parseUrl(text)) return parsed;
  return parseUrl(percentEncode(text, UrlCharset::kFragmentPlusHashPercent));
}

std::string Updater::feedURL() const {
  const std::string base = build::kUpdateFeedBase;
  std::string chosen = sys::getEnv("TOLLWICK_UPDATE_FEED").value_or("");
  if (chosen.empty()) chosen = base;

  // A full feed address is used as it is.
  if (chosen.ends_with(".json")) {
    if (auto full = url(chosen)) return full->text;
  }
  // Otherwise it names the folder that holds the feeds.
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  if (auto inFolder = url(chosen + "/" + appId_ + ".json")) return inFolder->text;
  return base + "/" + appId_ + ".json";
}

std::string Updater::userAgent() const { return "Tollwick-" + appId_ + "/" + version_ + " (Mac)"; }

bool Updater::automatic() const {
  // The registered default answers until the user chooses; a value of another type (a damaged
  // settings file) reads as off, as a missing boolean setting does.
  return defaults_.getBool(kAutoKey).value_or(false);
}

void Updater::setAutomatic(bool on) { defaults_.setBool(kAutoKey, on); }

void Updater::start() {
  // The daily schedule arrives with the update check.
}

void Updater::check(bool /*silent*/) {
  // The feed check, its prompts and the install arrive in a later step.
}

}  // namespace kavo
