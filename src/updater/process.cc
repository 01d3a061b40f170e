#include "updater/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/utf8.h"

extern char** environ;

namespace kavo::Process {
namespace {

std::string startError(const std::string& tool, int error) {
  return "couldn't start " + tool + ": " + std::strerror(error);
}

}  // namespace

Result run(const std::string& tool, const std::vector<std::string>& args) {
  return run(tool, args, nullptr);
}

Result run(const std::string& tool, const std::vector<std::string>& args,
           const std::function<bool(std::string_view piece)>& watch) {
  Result result;
  int fds[2];
  // Close-on-exec keeps the pipe out of tools that other threads start at the same moment; the
  // child's copies on descriptors 1 and 2 are made by dup2, which clears the flag on them.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = startError(tool, errno);
    return result;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawnError != 0) {
    ::close(fds[0]);
    result.output = startError(tool, spawnError);
    return result;
  }

  // Reading to the end before waiting keeps a talkative tool from blocking on a full pipe.
  std::string bytes;
  char buffer[16384];
  bool watching = static_cast<bool>(watch);
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      const std::string_view piece(buffer, static_cast<size_t>(n));
      if (!watch) {
        bytes.append(piece);
        continue;
      }
      if (bytes.size() < kKeptOutput) bytes.append(piece.substr(0, kKeptOutput - bytes.size()));
      if (watching && !watch(piece)) {
        watching = false;
        // The child is not reaped before the waitpid below, so the id still names it.
        (void)::kill(pid, SIGKILL);
      }
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.status = -1;
      result.output = startError(tool, errno);
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  if (isValidUtf8(bytes)) result.output = std::move(bytes);
  return result;
}

}  // namespace kavo::Process
