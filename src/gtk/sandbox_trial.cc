/*
 * Starts a helper process without waiting for it and later collects its result by running a
 * private main loop. The constructor records what is known at once and leaves process_ empty when
 * a program is missing or the start failed, which tells finish() that there is nothing to wait
 * for. Otherwise finish() sets one asynchronous read against one timer; both callbacks report
 * through a Wait on its stack, and the outcome is added to trial_.
 */
#include "gtk/sandbox_trial.h"

#include <gio/gio.h>

#include <vector>

namespace kavo {

SandboxTrial::SandboxTrial(const std::string& tool, const std::string& proxy) {
  trial_.toolFound = g_file_test(tool.c_str(), G_FILE_TEST_IS_EXECUTABLE) != FALSE;
  trial_.proxyFound = g_file_test(proxy.c_str(), G_FILE_TEST_IS_EXECUTABLE) != FALSE;
  if (!trial_.toolFound || !trial_.proxyFound) return;
  const std::vector<std::string> arguments = WebSandbox::trialArguments();
  // Borrows the characters of `tool` and `arguments`, so both must stay unchanged until the
  // process is started.
  std::vector<const char*> argv{tool.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  process_ = GObjectPtr<GSubprocess>::adopt(
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error));
  if (!process_) {
    trial_.spawnError = error != nullptr && error->message != nullptr ? error->message : "";
    if (trial_.spawnError.empty()) trial_.spawnError = "unknown error";
  }
  if (error != nullptr) g_error_free(error);
}

namespace {

// The state of one wait in finish(), on a main context of its own.
struct Wait {
  GSubprocess* process = nullptr;
  GCancellable* cancellable = nullptr;
  bool done = false;
  bool timedOut = false;
  // This and `error` are owned by the wait and released at the end of finish().
  GBytes* errorOutput = nullptr;
  GError* error = nullptr;
};

void onCommunicated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* wait = static_cast<Wait*>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &wait->errorOutput,
                                  &wait->error);
  wait->done = true;
}

// Leaves `done` unset: the cancelled read still calls onCommunicated, and leaving the loop earlier
// would let it write to a Wait that is gone. The cancel is needed besides the kill, since a child
// of the tool could keep the error pipe open.
gboolean onTimeUp(gpointer data) noexcept {
  auto* wait = static_cast<Wait*>(data);
  wait->timedOut = true;
  g_subprocess_force_exit(wait->process);
  g_cancellable_cancel(wait->cancellable);
  return G_SOURCE_REMOVE;
}

}  // namespace

WebSandbox::Trial SandboxTrial::finish(unsigned limitMs) {
  if (!process_) return trial_;
  // Reads standard error to its end and reaps the tool, on a context of its own so that nothing
  // else of the program runs meanwhile (the first web process must not start before the answer).
  GMainContext* context = g_main_context_new();
  // Must come before the read starts, because GLib delivers its callback to the context that is
  // the thread's default at that moment.
  g_main_context_push_thread_default(context);
  Wait wait;
  wait.process = process_.get();
  wait.cancellable = g_cancellable_new();
  g_subprocess_communicate_async(process_.get(), nullptr, wait.cancellable, onCommunicated, &wait);
  GSource* timer = g_timeout_source_new(limitMs);
  g_source_set_callback(timer, onTimeUp, &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(wait.cancellable);

  // Tested first, since a time-out normally leaves a cancellation error too, which would otherwise
  // be stored as spawnError.
  if (wait.timedOut) {
    trial_.finished = false;
    trial_.exited = false;
  } else if (wait.error == nullptr) {
    if (wait.errorOutput != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(wait.errorOutput, &size));
      if (data != nullptr) trial_.errorOutput.assign(data, size);
    }
    // An exit with code 1 gives exited true and exitStatus 1; death by signal 9 gives exited false
    // and signal 9.
    trial_.exited = g_subprocess_get_if_exited(process_.get()) != FALSE;
    if (trial_.exited) {
      trial_.exitStatus = g_subprocess_get_exit_status(process_.get());
    } else {
      trial_.signal = g_subprocess_get_term_sig(process_.get());
    }
  } else {
    trial_.spawnError = wait.error->message != nullptr ? wait.error->message : "";
    if (trial_.spawnError.empty()) trial_.spawnError = "unknown error";
  }
  if (wait.errorOutput != nullptr) g_bytes_unref(wait.errorOutput);
  if (wait.error != nullptr) g_error_free(wait.error);
  process_ = {};
  return trial_;
}

}  // namespace kavo
