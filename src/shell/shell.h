// The hub of the shell. It owns the window, the web view, the updater, the bridge handler and the
// save store for the whole process, and answers the application's and the web view's callbacks:
// the launch sequence, the bridge commands, the command words sent to the game, visibility
// tracking and the quit handshake.
//
// Saves are handed to the save queue (SaveQueue, save/save_queue.h) and written as they come, on a
// worker thread, one at a time: a save that arrives while one is being written waits for that
// write to end, and further saves arriving meanwhile replace the waiting one. A page flooding the
// shell with saves therefore cannot keep the main loop busy with writes, and the latest save is
// always the one that ends up on disk. Whatever needs that save on disk (the page scripts of the
// next load, the end of the program) settles the queue: it waits for the write in flight and
// writes the waiting one first. During the quit's wait for the game's last save the shell holds
// the queue: saves are not written but kept, the latest replacing the others unread, and the one
// kept is read and written as the wait ends: a flood queued ahead of the game's answer then costs
// little more than its delivery, so that the answer arrives within the wait. When the latest of
// them turns out to be refused, the latest save accepted before it is written instead. The shell
// reaches the desktop only through the Desktop interface, so every rule here runs in unit tests
// against fakes.
//
// Thread rules: everything runs on the main thread, except the launch's first save read and
// script build (prepareUserScripts) and the writes of saves, whose outcomes and notices come back
// to the main thread. Work that calls back later (relay replies, the quit timer) holds the shell
// weakly and does nothing once it is gone, which is why the shell is always owned by a
// std::shared_ptr (see create()); a finished write is reported by the shell's own save queue,
// which reports nothing once it is gone.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_handler.h"
#include "desktop/desktop.h"
#include "save/save_queue.h"
#include "save/save_store.h"
#include "shell/first_focus_gate.h"
#include "shell/quit_sequence.h"
#include "shell/restart_backoff.h"
#include "updater/updater.h"

namespace kavo {

class Shell : public DesktopEvents,
              public WebViewEvents,
              public BridgeSink,
              public std::enable_shared_from_this<Shell> {
 public:
  // Reads the version from the application folder's info file, the debug switch from KAVO_DEBUG
  // and the save folder from SaveStore::defaultDirectory(). Touches no file and builds no window.
  static std::shared_ptr<Shell> create();
  // For tests: explicit launch settings.
  static std::shared_ptr<Shell> create(std::string version, bool debug, SaveStore saves);

  // Starts reading the save and building the page scripts on a worker thread, so that the work
  // overlaps the rest of the launch; buildWindow takes the result, and the read's notices are
  // given there, where a read on the main thread would have given them. Optional; call at most
  // once, before the launch. Nothing else uses the save store until buildWindow has run.
  void prepareUserScripts();

  // The desktop this shell drives; set once before the event loop starts.
  void attach(Desktop& desktop);

  // The one log facility: "[native] " + message, on standard output or (error) standard error.
  void log(std::string_view message, bool error = false) const;
  // A double-quoted script string literal that reads back as exactly `text`.
  static std::string jsString(std::string_view text);
  // Delivers one command word to the page's window.KavoGame.command; fire-and-forget.
  void send(std::string_view command);
  // Dispatches one bridge message body (compact JSON text of the posted value).
  void handle(std::string_view bodyJson) override;
  // Runs due urgent work (the quit's signal and wait) first; false once the application ends.
  bool readyForMessage() override;
  // The "save" command with its save text already taken out of the message.
  void handleSaveText(std::string_view text) override;
  // The same, read now, or during the quit's wait kept unread until the wait ends.
  void handleSave(std::shared_ptr<SaveText> save) override;
  // Rebuilds the page's bootstrap scripts with the current save (takes effect at the next load).
  void installUserScripts();
  // Rebuilds them only when a save has been accepted since they were last built. An accepted save
  // does not rebuild them itself, because they matter only at the next load and rebuilding means
  // reading and escaping the whole save; every path to a new document calls this first.
  void refreshUserScripts();
  // Works out whether the player can see the game and tells the game on a change.
  void updateVisibility();
  // Every way of quitting comes here (the menu's Quit, the game's "quit", the window's close, the
  // signals, the updater): the open alerts are closed, the game is asked for its last save and
  // gets a short wait for it, then the save is written and the desktop ends its loop. A second
  // request during the wait ends at once; the quit is never cancelled.
  void requestQuit();
  // Whether the player can be playing: the game window is active, shown, not minimised and not
  // covered, and none of the application's own dialogs is open in front of it. A dialog pauses
  // the game whichever window has the focus, and closing it resumes the game only once the game
  // window has the focus back.
  static bool playable(const VisibilityReadings& readings, unsigned openDialogs);

  // DesktopEvents
  void launched() override;
  void activated() override;
  void closeRequested() override { requestQuit(); }
  void quitSignal() override { requestQuit(); }
  void displayLost() override;
  void shutdown() override;
  // The window's own notices pass the first-focus gate (first_focus_gate.h); the dialogs' do not.
  void focusLost() override;
  void visibilityChanged() override;
  void dialogShown() override;
  void dialogHidden() override;
  void performMenuAction(MenuAction action) override;

  // WebViewEvents
  bool allowNavigation(const std::optional<std::string>& url, bool linkClicked) override;
  void newWindowRequested(const std::optional<std::string>& url) override;
  void loadFinished() override;
  void loadFailed(const std::string& description) override;
  void loadFailedBeforeCommit(const std::string& description) override;
  void webProcessTerminated() override;
  void mainFrameResponseArrived() override;

  // The launch steps, in the order launched runs them.
  void buildMenu();
  void buildWindow();

  // Fields, in the order of their meaning for the rest of the shell.
  const std::string version;
  const bool debug;
  const SaveStore saves;
  std::unique_ptr<GameWindowHost> window;
  std::unique_ptr<WebViewHost> webView;
  std::unique_ptr<Updater> updater;
  BridgeHandler bridge;
  bool autoUpdateItem = false;  // the "Check for Updates Automatically" item exists
  bool gameVisible = true;      // what the game was last told
  unsigned openDialogs = 0;     // the application's own dialogs shown now
  bool quitStarted = false;     // the game has been asked for its last save
  bool ended = false;           // the application is ending: page messages are not acted on
  // Where saves are written; tests may write them at once.
  SaveWriter::Background saveWorker = SaveWriter::newThread();
  // The time the web process's endings are measured on; tests use the fake loop's clock.
  std::function<std::chrono::milliseconds()> clock = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };

 private:
  Shell(std::string version, bool debug, SaveStore saves);

  void handleSaveMessage(const class BridgeMessage& message);
  // The quit's question: "later" starts the wait for the game's last save, "now" ends at once
  // (during that wait, or without a game to wait for).
  QuitSequence::Reply askToQuit();
  // The quit's last steps: the game's last save on disk, nothing more acted on, then the
  // desktop's loop ended (unless the display is gone).
  void finishQuit();
  // The application ends now: a game not asked yet still gets its wait (the loop turned here),
  // the save it sent last is written and nothing the page sends is acted on any more.
  void quitting();
  // The window lost the focus (past the gate): pauses at once.
  void pauseOnFocusLoss();
  // Tells the game that it is now visible or not, and asks the desktop to keep the screen on
  // only while it is.
  void setGameVisible(bool visible);
  // The screen stays on while the game is played: from the window's start, while the game is
  // visible, until the quit.
  void updateIdleInhibit();
  // A write ended: logs how it went (the queue then starts the next waiting save).
  void saveWritten(size_t bytes, const std::optional<SaveError>& error);
  // Builds the page scripts with the latest save and loads the game again in a new web process.
  void restartGame();
  void handleOpenURL(const BridgeMessage& message);
  void handleNet(const BridgeMessage& message);
  // The two page scripts with the current save; the read's notices go to `held` when given.
  std::pair<std::string, std::string> userScripts(SaveStore::HeldNotices* held = nullptr) const;

  Desktop* desktop_ = nullptr;
  QuitSequence quit_;
  // The window's visibility notices, held back until its first focus; made by attach().
  std::unique_ptr<FirstFocusGate> gate_;
  bool displayLost_ = false;    // the desktop's loop turns no more
  bool scriptsStale_ = false;   // a save was accepted after the scripts were last built
  bool idleInhibited_ = false;  // what the desktop was last asked
  // The "progress can't be saved" message is up: a write failed and none has succeeded since.
  bool saveFailureShown_ = false;
  // The latest write ended in an error (its sentence), for the end of the quit.
  std::optional<std::string> lastWriteError_;
  RestartBackoff restarts_;
  bool restartPending_ = false;  // a delayed restart of the game is waiting for its time

  // The launch's scripts, being built by prepareUserScripts(). Declared after `saves`, which the
  // worker reads, so that a shell destroyed early waits for the worker first.
  struct PreparedScripts {
    std::pair<std::string, std::string> scripts;
    SaveStore::HeldNotices notices;
  };
  std::future<PreparedScripts> preparedScripts_;
  // Held from the start of the quit's wait (the game has been asked for its last save) until the
  // application ends. Its writer is made on the first write, with saveWorker. Declared after
  // `saves`, which it writes, so that it is destroyed first and waits for a write in flight.
  SaveQueue saveQueue_;
};

}  // namespace kavo
