#include "updater/relaunch_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/leftovers.h"
#include "updater/process.h"
#include "util/file_system.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo::Relaunch {
namespace {
// util-linux's flock(1), part of every Debian system.
constexpr const char* kFlock = "/usr/bin/flock";
}  // namespace

std::string quote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string script(const std::string& newApp, const std::string& currentApp, long pid,
                   const std::string& workDir) {
  const std::string current = quote(currentApp);
  const std::string old = quote(currentApp + ".old");
  const std::string fresh = quote(newApp);
  const std::string staging = quote(sys::parentFolder(newApp));
  std::string s;
  s += "#!/bin/sh\nwhile kill -0 ";
  s += std::to_string(pid);
  s += " 2>/dev/null; do sleep 0.3; done\nrm -rf ";
  s += old;
  // The swap: the running version's own executable, still at the current path, trades the
  // staged copy and the current one in one step; the old copy is then inside the staging folder.
  s += "\n";
  s += quote(currentApp + "/kavo-dash");
  s += " --exchange ";
  s += fresh;
  s += " ";
  s += current;
  s += " && rm -rf ";
  s += old;
  s += " ";
  s += staging;
  s += " \\\n  || { [ -d ";
  s += old;
  s += " ] && [ ! -d ";
  s += current;
  s += " ] && mv ";
  s += old;
  s += " ";
  s += current;
  // The program is started by its executable inside the application folder, detached from the
  // script and with its output discarded.
  s += "; }\nnohup ";
  s += quote(currentApp + "/kavo-dash");
  s += " >/dev/null 2>&1 &\n";
  s += workDir.empty() ? std::string("rm -f \"$0\"") : "rm -rf " + quote(workDir);
  s += "\n";
  return s;
}

std::optional<std::string> start(const std::string& newApp, const std::string& currentApp,
                                 const std::string& workDir, long pid, std::string* scriptPath) {
  const std::string path =
      sys::joinPath(workDir, fixed::kUpdateTempPrefix + sys::newUuid() + ".sh");
  if (scriptPath != nullptr) *scriptPath = path;
  if (auto error =
          FileSystem::real().writeFileDurably(path, script(newApp, currentApp, pid, workDir))) {
    return error;
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    const std::string error = "couldn't make " + path + " executable: " + std::strerror(errno);
    (void)::unlink(path.c_str());
    return error;
  }
  // The working folder and the staging folder are in use until the script ends: this process
  // holds them until it exits, and flock(1) from the script's start (each wrapper keeps its lock
  // while the command runs and passes it on to nothing the script starts), so that no copy of
  // the program starting meanwhile takes them for leftovers.
  const std::string staging = sys::parentFolder(newApp);
  Leftovers::hold(workDir).keepUntilExit();
  Leftovers::hold(staging).keepUntilExit();
  const Process::Result started =
      Process::run("/bin/sh", {"-c", "nohup " + std::string(kFlock) + " -s -o " + quote(staging) +
                                         " " + kFlock + " -s -o " + quote(workDir) + " /bin/sh " +
                                         quote(path) + " >/dev/null 2>&1 &"});
  if (started.status != 0) {
    (void)::unlink(path.c_str());
    return "couldn't start the relaunch script: " +
           (started.output.empty() ? "status " + std::to_string(started.status) : started.output);
  }
  return std::nullopt;
}

}  // namespace kavo::Relaunch
