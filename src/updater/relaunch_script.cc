#include "updater/relaunch_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/process.h"
#include "util/file_system.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo::Relaunch {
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

std::string script(const std::string& newApp, const std::string& currentApp, long pid) {
  const std::string current = quote(currentApp);
  const std::string old = quote(currentApp + ".old");
  const std::string fresh = quote(newApp);
  const std::string staging = quote(sys::parentFolder(newApp));
  std::string s;
  s += "#!/bin/sh\nwhile kill -0 ";
  s += std::to_string(pid);
  s += " 2>/dev/null; do sleep 0.3; done\nrm -rf ";
  s += old;
  s += "\nmv ";
  s += current;
  s += " ";
  s += old;
  s += " && mv ";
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
  s += " >/dev/null 2>&1 &\nrm -f \"$0\"\n";
  return s;
}

std::optional<std::string> start(const std::string& newApp, const std::string& currentApp,
                                 const std::string& tempDir, long pid, std::string* scriptPath) {
  const std::string path =
      sys::joinPath(tempDir, fixed::kUpdateTempPrefix + sys::newUuid() + ".sh");
  if (scriptPath != nullptr) *scriptPath = path;
  if (auto error = FileSystem::real().writeFileDurably(path, script(newApp, currentApp, pid))) {
    return error;
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    const std::string error = "couldn't make " + path + " executable: " + std::strerror(errno);
    (void)::unlink(path.c_str());
    return error;
  }
  const Process::Result started =
      Process::run("/bin/sh", {"-c", "nohup /bin/sh " + quote(path) + " >/dev/null 2>&1 &"});
  if (started.status != 0) {
    (void)::unlink(path.c_str());
    return "couldn't start the relaunch script: " +
           (started.output.empty() ? "status " + std::to_string(started.status) : started.output);
  }
  return std::nullopt;
}

}  // namespace kavo::Relaunch
