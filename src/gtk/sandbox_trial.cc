#include "gtk/sandbox_trial.h"

#include <gio/gio.h>

#include <vector>

namespace kavo {

SandboxTrial::SandboxTrial(const std::string& tool, const std::string& proxy) {
  trial_.toolFound = g_file_test(tool.c_str(), G_FILE_TEST_IS_EXECUTABLE) != FALSE;
  trial_.proxyFound = g_file_test(proxy.c_str(), G_FILE_TEST_IS_EXECUTABLE) != FALSE;
  if (!trial_.toolFound || !trial_.proxyFound) return;
  const std::vector<std::string> arguments = WebSandbox::trialArguments();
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

WebSandbox::Trial SandboxTrial::finish() {
  if (!process_) return trial_;
  GBytes* errorOutput = nullptr;
  GError* error = nullptr;
  // Reads standard error to its end and reaps the tool.
  if (g_subprocess_communicate(process_.get(), nullptr, nullptr, nullptr, &errorOutput, &error)) {
    if (errorOutput != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(errorOutput, &size));
      if (data != nullptr) trial_.errorOutput.assign(data, size);
    }
    trial_.exited = g_subprocess_get_if_exited(process_.get()) != FALSE;
    if (trial_.exited) {
      trial_.exitStatus = g_subprocess_get_exit_status(process_.get());
    } else {
      trial_.signal = g_subprocess_get_term_sig(process_.get());
    }
  } else {
    trial_.spawnError = error != nullptr && error->message != nullptr ? error->message : "";
    if (trial_.spawnError.empty()) trial_.spawnError = "unknown error";
  }
  if (errorOutput != nullptr) g_bytes_unref(errorOutput);
  if (error != nullptr) g_error_free(error);
  process_ = {};
  return trial_;
}

}  // namespace kavo
