// How the loop ends. A source modelled on GDK's Wayland event source (it prepares a read in its
// prepare step and finishes it only in its check step) tells whether the loop ended with a read
// left prepared, which on Wayland makes gtk_main()'s last flush wait forever. The loop's end is
// asked for from each kind of dispatch that ends a quit: an urgent timer (the quit's wait, and a
// quit signal, which has the same priority), runUrgent() inside an ordinary dispatch (the page's
// "quit"), and ordinary work (the menu).
#include "gtk/glib_main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

namespace kavo {
namespace {

// An urgent source that becomes ready while the loop waits in poll, as a signal does: then the
// display's read was prepared in that same turn. (One ready before the turn begins keeps the
// display's source from being prepared at all.)
constexpr std::chrono::milliseconds kWhilePolling{20};

// A display connection's event source: a read is prepared in each turn and finished in check.
struct DisplayLikeSource {
  GSource base;
  bool reading;
};

gboolean prepareRead(GSource* source, gint* timeout) {
  *timeout = -1;
  reinterpret_cast<DisplayLikeSource*>(source)->reading = true;
  return FALSE;
}

gboolean finishRead(GSource* source) {
  reinterpret_cast<DisplayLikeSource*>(source)->reading = false;
  return FALSE;
}

gboolean neverDispatched(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs displayLikeFuncs = {prepareRead, finishRead, neverDispatched,
                                 nullptr,     nullptr,    nullptr};

class LoopEndTest : public ::testing::Test {
 protected:
  LoopEndTest() {
    display_ = reinterpret_cast<DisplayLikeSource*>(
        g_source_new(&displayLikeFuncs, sizeof(DisplayLikeSource)));
    display_->reading = false;
    g_source_set_priority(&display_->base, G_PRIORITY_DEFAULT);
    g_source_attach(&display_->base, nullptr);
    mainLoop_ = g_main_loop_new(nullptr, FALSE);
  }
  ~LoopEndTest() override {
    g_source_destroy(&display_->base);
    g_source_unref(&display_->base);
    g_main_loop_unref(mainLoop_);
  }

  // Turns the loop until it is ended (a safety timer ends a test that would never end) and
  // gives whether it ended with a read still prepared.
  bool runLeavesReadPrepared() {
    const guint safety = g_timeout_add_seconds(
        10,
        +[](gpointer loop) noexcept {
          ADD_FAILURE() << "the loop was never ended";
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        mainLoop_);
    g_main_loop_run(mainLoop_);
    g_source_remove(safety);
    const bool prepared = display_->reading;
    // Leaves the context as it found it for the next test: no read prepared, nothing ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return prepared;
  }

  std::function<void()> endLoop() {
    GMainLoop* loop = mainLoop_;
    return [this, loop] { loop_.endSoon([loop] { g_main_loop_quit(loop); }); };
  }

  GLibMainLoop loop_;
  DisplayLikeSource* display_ = nullptr;
  GMainLoop* mainLoop_ = nullptr;
};

TEST_F(LoopEndTest, EndingFromAnUrgentDispatchDirectlyLeavesTheReadPrepared) {
  // What the shell did before: the model shows the fault, so the cases below can show its
  // absence.
  GMainLoop* loop = mainLoop_;
  loop_.urgentAfter(kWhilePolling, [loop] { g_main_loop_quit(loop); });
  EXPECT_TRUE(runLeavesReadPrepared());
}

TEST_F(LoopEndTest, EveryWayOfEndingLeavesNoReadPrepared) {
  struct Case {
    const char* name;
    std::function<void(GLibMainLoop&, std::function<void()>)> start;
  };
  const Case cases[] = {
      {"urgent timer (the quit's wait, a quit signal)",
       [](GLibMainLoop& loop, std::function<void()> end) {
         loop.urgentAfter(kWhilePolling, std::move(end));
       }},
      {"urgent timer run by runUrgent() from ordinary work (the page's quit)",
       [](GLibMainLoop& loop, std::function<void()> end) {
         loop.post([&loop, end] {
           loop.urgentAfter(std::chrono::milliseconds(0), end);
           loop.runUrgent();
         });
       }},
      {"ordinary work (the menu's Quit)",
       [](GLibMainLoop& loop, std::function<void()> end) { loop.post(std::move(end)); }},
      {"while urgent work keeps arriving",
       [](GLibMainLoop& loop, std::function<void()> end) {
         loop.urgentAfter(kWhilePolling, [&loop, end] {
           end();
           for (int i = 1; i <= 5; ++i) loop.urgentAfter(std::chrono::milliseconds(i), [] {});
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.start(loop_, endLoop());
    EXPECT_FALSE(runLeavesReadPrepared());
  }
}

TEST_F(LoopEndTest, TheEndNeverComesFromTheDispatchThatAsksForIt) {
  bool ended = false;
  GMainLoop* loop = mainLoop_;
  loop_.post([&] {
    loop_.endSoon([&ended, loop] {
      ended = true;
      g_main_loop_quit(loop);
    });
    EXPECT_FALSE(ended);
  });
  runLeavesReadPrepared();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kavo
