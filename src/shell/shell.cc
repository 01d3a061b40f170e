#include "shell/shell.h"

#include <chrono>

#include "bridge/bootstrap_scripts.h"
#include "bridge/bridge_message.h"
#include "bridge/game_log.h"
#include "bridge/js_string.h"
#include "build_config.h"
#include "content/game_files.h"
#include "content/game_scheme_handler.h"
#include "desktop/main_loop.h"
#include "relay/store_relay.h"
#include "shell/menu_table.h"
#include "shell/navigation_policy.h"
#include "shell/window_size.h"
#include "util/fixed_names.h"
#include "util/log.h"
#include "util/system.h"
#include "util/url.h"

namespace kavo {

namespace {
// How long the game gets to hand over its final save when the application quits.
constexpr std::chrono::milliseconds kFlushWait{200};
}  // namespace

Shell::Shell(std::string version_, bool debug_, SaveStore saves_)
    : version(std::move(version_)),
      debug(debug_),
      saves(std::move(saves_)),
      quit_([this] { return askToQuit(); }, [this] { finishQuit(); }),
      saveQueue_(
          [this] { return std::make_unique<SaveWriter>(saves, desktop_->mainLoop(), saveWorker); },
          SaveQueue::Listener{[this](const SaveError& refusal) {
                                log("save ignored: " + refusal.description(), true);
                              },
                              [this](size_t bytes, const std::optional<SaveError>& error) {
                                saveWritten(bytes, error);
                              }}) {}

std::shared_ptr<Shell> Shell::create() {
  return create(sys::appVersion().value_or("0.0.0"), sys::envFlag(fixed::kDebugEnv),
                SaveStore(SaveStore::defaultDirectory(), FileSystem::real(), logLine));
}

std::shared_ptr<Shell> Shell::create(std::string version, bool debug, SaveStore saves) {
  return std::shared_ptr<Shell>(new Shell(std::move(version), debug, std::move(saves)));
}

void Shell::attach(Desktop& desktop) {
  desktop_ = &desktop;
  gate_ = std::make_unique<FirstFocusGate>(
      desktop.mainLoop(), [this] { return window != nullptr && window->readings().active; },
      FirstFocusGate::Listener{[this] { pauseOnFocusLoss(); }, [this] { updateVisibility(); }});
}

void Shell::log(std::string_view message, bool error) const { logLine(message, error); }

std::string Shell::jsString(std::string_view text) { return kavo::jsString(text); }

void Shell::send(std::string_view command) {
  if (debug) log(std::string("\u2192 ").append(command));
  if (!webView) return;
  webView->evaluateScript(commandScript(command));
}

// ---- Launch ----------------------------------------------------------------------------------

void Shell::launched() {
  Desktop* desktop = desktop_;
  updater = std::make_unique<Updater>(
      fixed::kUpdaterAppId, "Kavo Dash", version, desktop->settings(),
      UpdaterServices{desktop->mainLoop(), desktop->http(), desktop->updateDialogs(),
                      [desktop](const std::string& url) { desktop->openInBrowser(url); }});
  std::weak_ptr<Shell> weak = weak_from_this();
  updater->setInstallServices(Updater::programInstallServices(version, desktop->http(), [weak] {
    if (const std::shared_ptr<Shell> self = weak.lock()) self->requestQuit();
  }));
  buildMenu();
  buildWindow();
  gate_->observe();
  updateIdleInhibit();
  updater->start();
  log("Kavo Dash " + version + " \u00B7 game: " + GameFiles::root() +
      " \u00B7 saves: " + saves.dir());
  // The page is loaded all the same; without this line a wrong folder shows only "Not found".
  if (const auto problem = GameFiles::rootProblem(GameFiles::root())) {
    log("no game to show: the game folder " + *problem, true);
  }
}

void Shell::buildMenu() {
  desktop_->buildMenu(menuBar(), updater && updater->automatic());
  autoUpdateItem = true;
}

std::pair<std::string, std::string> Shell::userScripts(SaveStore::HeldNotices* held) const {
  const std::optional<std::string> save = saves.read(held);
  return {
      bootstrapScript(save ? std::optional<std::string_view>(*save) : std::nullopt, version, debug),
      std::string(styleScript())};
}

void Shell::prepareUserScripts() {
  if (preparedScripts_.valid()) return;
  // A 5 MiB save takes tens of milliseconds to read, check and escape; the main thread meanwhile
  // builds the menu and the window.
  preparedScripts_ = std::async(std::launch::async, [this] {
    PreparedScripts prepared;
    prepared.scripts = userScripts(&prepared.notices);
    return prepared;
  });
}

void Shell::buildWindow() {
  GameWindowConfig config;
  config.contentSize = contentSize(desktop_->workArea());
  config.minimumContentSize = kMinimumContentSize;
  config.schemeHandler = std::make_shared<const GameSchemeHandler>(GameFiles::root());
  bridge.sink = weak_from_this();
  config.bridge = &bridge;
  if (preparedScripts_.valid()) {
    PreparedScripts prepared = preparedScripts_.get();
    saves.report(prepared.notices);
    std::tie(config.documentStartScript, config.documentEndScript) = std::move(prepared.scripts);
  } else {
    std::tie(config.documentStartScript, config.documentEndScript) = userScripts();
  }
  scriptsStale_ = false;
  config.debug = debug;
  GameWindow built = desktop_->buildWindow(config, *this);
  window = std::move(built.window);
  webView = std::move(built.webView);
  webView->load(GameFiles::indexURL());
}

void Shell::installUserScripts() {
  if (!webView) return;
  scriptsStale_ = false;
  const auto [start, end] = userScripts();
  webView->setUserScripts(start, end);
}

void Shell::refreshUserScripts() {
  // A save still being written, or waiting for its turn, belongs to the next load too.
  saveQueue_.settle();
  if (scriptsStale_) installUserScripts();
}

// ---- Menu ------------------------------------------------------------------------------------

void Shell::performMenuAction(MenuAction action) {
  if (const char* word = commandWordFor(action)) {
    send(word);
    return;
  }
  switch (action) {
    case MenuAction::kShowAbout:
      desktop_->showAbout("Kavo Dash", version, build::kAboutCredits);
      break;
    case MenuAction::kCheckForUpdates:
      if (updater) updater->check(/*silent=*/false);
      break;
    case MenuAction::kToggleAutoUpdates:
      if (!updater) break;
      updater->setAutomatic(!updater->automatic());
      if (autoUpdateItem) desktop_->setAutoUpdatesChecked(updater->automatic());
      break;
    case MenuAction::kQuit:
      requestQuit();
      break;
    default:
      break;  // standard commands are carried out by the desktop itself
  }
}

// ---- Navigation ------------------------------------------------------------------------------

bool Shell::allowNavigation(const std::optional<std::string>& url, bool linkClicked) {
  const NavigationDecision decision = decideNavigation(url, linkClicked);
  if (decision == NavigationDecision::kCancelAndOpenInBrowser) desktop_->openInBrowser(*url);
  if (decision != NavigationDecision::kAllow) return false;
  refreshUserScripts();
  return true;
}

void Shell::newWindowRequested(const std::optional<std::string>& url) {
  if (newWindowOpensInBrowser(url)) desktop_->openInBrowser(*url);
}

void Shell::loadFinished() {
  if (window) window->focusWebView();
  if (!gameVisible) send("pause");
}

void Shell::loadFailed(const std::string& description) {
  log("navigation failed: " + description, true);
}

void Shell::loadFailedBeforeCommit(const std::string& description) {
  log("loading failed: " + description, true);
}

void Shell::mainFrameResponseArrived() { refreshUserScripts(); }

void Shell::webProcessTerminated() {
  // The save the shell holds reaches the disk first, and the next page gets it.
  saveQueue_.settle();
  if (ended || quitStarted) return;
  const RestartBackoff::Decision decision = restarts_.ended(clock());
  if (!decision.restart) {
    log("web content process ended " + std::to_string(RestartBackoff::kGiveUpAfter) +
            " times in a row soon after each start; the game is not started again",
        true);
    desktop_->showMessage(
        WindowMessage::kGameStopped,
        "The game stopped working: it closed unexpectedly " +
            std::to_string(RestartBackoff::kGiveUpAfter) +
            " times in a row right after starting. Your progress up to the last save is kept. "
            "Quit Kavo Dash and open it again to go on playing.");
    return;
  }
  if (decision.delay.count() == 0) {
    log("web content process ended; reloading", true);
    restartGame();
    return;
  }
  log("web content process ended again soon after a restart; reloading in " +
          std::to_string(decision.delay.count()) + " ms",
      true);
  if (restartPending_) return;
  restartPending_ = true;
  std::weak_ptr<Shell> weak = weak_from_this();
  desktop_->mainLoop().after(decision.delay, [weak] {
    const std::shared_ptr<Shell> self = weak.lock();
    if (!self) return;
    self->restartPending_ = false;
    if (!self->ended && !self->quitStarted) self->restartGame();
  });
}

void Shell::restartGame() {
  restarts_.restarted(clock());
  installUserScripts();
  if (webView) webView->load(GameFiles::indexURL());
}

// ---- Bridge ----------------------------------------------------------------------------------

bool Shell::readyForMessage() {
  // Once the application has ended nothing more is acted on, and no nested turn of the loop is
  // started: the loop's end is on its way and must come from a turn of its own.
  if (ended) return false;
  if (desktop_ != nullptr) desktop_->mainLoop().runUrgent();
  return !ended;
}

void Shell::handle(std::string_view bodyJson) {
  if (!readyForMessage()) return;
  const std::optional<BridgeMessage> message = BridgeMessage::parse(bodyJson);
  if (!message) return;
  const std::optional<std::string> cmd = message->text(message->member("cmd"));
  if (!cmd) return;

  if (*cmd == "save") {
    handleSaveMessage(*message);
  } else if (*cmd == "quit") {
    requestQuit();
  } else if (*cmd == "toggleFullscreen") {
    if (window) window->toggleFullScreen();
  } else if (*cmd == "openURL") {
    handleOpenURL(*message);
  } else if (*cmd == "net") {
    handleNet(*message);
  } else if (*cmd == "log") {
    const GameLogLine line = gameLogLine(*message);
    writeRawLine(line.line, line.toStderr);
  } else if (*cmd == "ready") {
    writeRawLine("[game] ready", false);
    if (window) window->focusWebView();
    if (!gameVisible) send("pause");
  } else {
    log("unknown bridge command: " + *cmd, true);
  }
}

void Shell::handleSaveMessage(const BridgeMessage& message) {
  const BridgeValue* json = message.member("json");
  std::optional<std::string> text = message.text(json);
  if (!text && json &&
      (json->kind == BridgeValue::Kind::kObject || json->kind == BridgeValue::Kind::kArray)) {
    // The body arrives as compact JSON, so an object or array member is already the compact
    // text of the save.
    text = std::string(json->raw);
  }
  if (!text) {
    log("save ignored: no json string", true);
    return;
  }
  handleSaveText(*text);
}

namespace {
// A save text the shell holds itself (one that came in a whole message, as JSON text).
class OwnedSaveText final : public SaveText {
 public:
  explicit OwnedSaveText(std::string_view text) : text_(text) {}
  std::string_view read() override { return text_; }

 private:
  std::string text_;
};
}  // namespace

void Shell::handleSaveText(std::string_view text) {
  saveQueue_.accept(std::make_shared<OwnedSaveText>(text));
}

void Shell::handleSave(std::shared_ptr<SaveText> save) { saveQueue_.add(std::move(save)); }

void Shell::saveWritten(size_t bytes, const std::optional<SaveError>& error) {
  if (error) {
    lastWriteError_ = error->description();
    log("save failed: " + *lastWriteError_, true);
    // Said in the window on the first failure since the last save that worked: the game plays on
    // and the player decides whether to go on without saving.
    if (!saveFailureShown_ && desktop_ != nullptr && !ended) {
      saveFailureShown_ = true;
      desktop_->showMessage(WindowMessage::kSaveFailed,
                            "Your progress can't be saved: " + *lastWriteError_);
    }
    return;
  }
  lastWriteError_.reset();
  scriptsStale_ = true;
  if (debug) log("saved " + std::to_string(bytes) + " bytes");
  if (saveFailureShown_ && desktop_ != nullptr) {
    saveFailureShown_ = false;
    desktop_->hideMessage(WindowMessage::kSaveFailed);
  }
}

void Shell::handleOpenURL(const BridgeMessage& message) {
  const BridgeValue* member = message.member("url");
  const std::optional<std::string> text = message.text(member);
  std::optional<Url> url;
  if (text) url = parseUrl(*text);
  if (!url || asciiLower(url->scheme) != "https") {
    log("openURL ignored (https only): " + BridgeMessage::textualForm(member), true);
    return;
  }
  desktop_->openInBrowser(url->text);
}

void Shell::handleNet(const BridgeMessage& message) {
  const long long id = BridgeMessage::toId(message.member("id"));
  const BridgeValue* methodMember = message.member("method");
  const BridgeValue* pathMember = message.member("path");
  const std::string method = message.text(methodMember).value_or("");
  const std::string path = message.text(pathMember).value_or("");
  const std::optional<std::string> body = message.text(message.member("body"));
  std::optional<HttpRequest> request = StoreRelay::request(
      method, path, body ? std::optional<std::string_view>(*body) : std::nullopt, version);
  if (!request) {
    log("net request refused: " + BridgeMessage::textualForm(methodMember) + " " +
            BridgeMessage::textualForm(pathMember),
        true);
  }
  std::weak_ptr<Shell> weak = weak_from_this();
  StoreRelay::perform(desktop_->http(), desktop_->mainLoop(), std::move(request),
                      [weak, id](int status, std::string text) {
                        const std::shared_ptr<Shell> self = weak.lock();
                        if (!self || !self->webView) return;
                        self->webView->evaluateScript(relayReplyScript(id, status, text));
                      });
}

// ---- Visibility ------------------------------------------------------------------------------

void Shell::focusLost() {
  if (gate_) gate_->focusLost();
}

void Shell::visibilityChanged() {
  if (gate_) gate_->visibilityChanged();
}

void Shell::pauseOnFocusLoss() {
  // Pause before the switch to the other window has finished; the notification that follows
  // then finds nothing to change.
  if (!gameVisible || quitStarted) return;
  setGameVisible(false);
}

void Shell::dialogShown() {
  ++openDialogs;
  updateVisibility();
}

void Shell::dialogHidden() {
  if (openDialogs > 0) --openDialogs;
  updateVisibility();
}

bool Shell::playable(const VisibilityReadings& r, unsigned dialogs) {
  return r.active && !r.hidden && !r.iconified && r.onScreen && dialogs == 0;
}

void Shell::updateVisibility() {
  if (!window) return;
  const VisibilityReadings r = window->readings();
  if (debug) {
    const auto b = [](bool v) { return v ? "true" : "false"; };
    // The line keeps its first wording ("miniaturized"): tools and tests read it.
    log(std::string("visibility: active=") + b(r.active) + " hidden=" + b(r.hidden) +
        " miniaturized=" + b(r.iconified) + " onScreen=" + b(r.onScreen));
  }
  const bool visible = playable(r, openDialogs);
  // A game asked for its last save is told nothing more: a resume would restart it while it
  // ends (an alert closed by the quit gives the focus back to the game window).
  if (visible == gameVisible || quitStarted) return;
  setGameVisible(visible);
}

void Shell::setGameVisible(bool visible) {
  gameVisible = visible;
  send(visible ? "resume-visible" : "pause");
  updateIdleInhibit();
}

void Shell::updateIdleInhibit() {
  const bool want = window != nullptr && gameVisible && !ended;
  if (want == idleInhibited_ || desktop_ == nullptr) return;
  idleInhibited_ = want;
  desktop_->inhibitIdle(want);
}

// ---- Activation ------------------------------------------------------------------------------

void Shell::activated() {
  if (ended || !window) return;
  desktop_->present();
}

// ---- Quit ------------------------------------------------------------------------------------

void Shell::requestQuit() {
  if (ended || quit_.ended() || desktop_ == nullptr) return;
  // An open alert is answered as its last button, which never starts anything, and the quit
  // goes on.
  desktop_->closeDialogs();
  quit_.request();
}

QuitSequence::Reply Shell::askToQuit() {
  if (quitStarted || !webView) return QuitSequence::Reply::kNow;
  quitStarted = true;
  saveQueue_.hold();
  send("flushSave");
  // The quit is only ever delayed, never cancelled: after the wait it goes on whatever the game
  // did. Saves that arrive meanwhile are kept, the latest written as it ends. The wait is urgent,
  // so that it ends on time even while page messages queue up.
  std::weak_ptr<Shell> weak = weak_from_this();
  desktop_->mainLoop().urgentAfter(kFlushWait, [weak] {
    if (const std::shared_ptr<Shell> self = weak.lock()) self->quit_.proceed();
  });
  return QuitSequence::Reply::kLater;
}

void Shell::finishQuit() {
  quitting();
  // The save is on disk; what is left is the loop's end, which the desktop brings about on a
  // turn of its own. A display that is gone has no loop to end: the process ends as this returns.
  if (!displayLost_ && desktop_ != nullptr) desktop_->endLoop();
}

void Shell::displayLost() {
  displayLost_ = true;
  quit_.endNow();
}

void Shell::shutdown() {
  if (quit_.ended()) return;
  // The loop ended without the shell's quit: its last steps run now, the game still getting its
  // wait for the last save.
  quitting();
}

void Shell::quitting() {
  // A download still running when the program ends is stopped and its file removed.
  if (updater) updater->cancelInstall();
  if (ended) return;
  if (!quitStarted && webView) {
    // Nobody asked first: the game still gets its wait to hand over the save.
    send("flushSave");
    saveQueue_.hold();
    desktop_->mainLoop().runFor(kFlushWait);
    saveQueue_.release();
  }
  // The save the game sent last is on disk before the program ends, even if it was still waiting
  // for its turn; whatever the page sends from now on is not acted on.
  saveQueue_.settle();
  ended = true;
  updateIdleInhibit();
  saveQueue_.release();
  // The game's last save failed to reach the disk: said as such, so that nothing after this
  // reads as if the progress were kept.
  if (lastWriteError_) {
    log("quit: the game's last save could not be written (" + *lastWriteError_ +
            "); progress since the last successful save is lost",
        true);
  }
}

}  // namespace kavo
