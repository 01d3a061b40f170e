#include "app/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/instance_key.h"
#include "save/save_store.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo::SingleInstance {
namespace {

// How long a second start keeps looking for the running copy's name: the copy that holds the
// lock may be a moment away from owning it, or about to end and free the lock.
constexpr auto kFindRunningCopy = std::chrono::seconds(3);
// How long the running copy has to answer: a copy that is alive answers at once, so a holder of
// the name that says nothing for this long is reported rather than waited for.
constexpr int kAnswerTimeoutMs = 5000;

// The lock files held for the life of the process.
std::vector<int>& heldLocks() {
  static auto* fds = new std::vector<int>();
  return *fds;
}

enum class Locks { kTaken, kBusy, kUnavailable };

struct LockResult {
  Locks outcome = Locks::kUnavailable;
  std::string problem;  // why no lock could be taken (kUnavailable)
};

// Takes the lock in every folder that can hold one. Busy when any is held by another copy (then
// nothing stays held); taken when at least one was taken and none is busy.
LockResult takeLocks(const std::vector<std::string>& folders, const std::string& name) {
  LockResult result;
  auto problem = [&result](const std::string& what, int error) {
    if (!result.problem.empty()) result.problem += "; ";
    result.problem += what + ": " + std::strerror(error);
  };
  std::vector<std::string> made;
  for (const std::string& folder : folders) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      problem("can't make " + folder, errno);
      continue;
    }
    made.push_back(folder);
  }
  // Lock files this process already holds (one folder reached by two names, or an earlier
  // claim): such a lock is this copy's own, never another copy's.
  auto ownLock = [](int fd, const std::vector<int>& taken) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    for (const std::vector<int>* fds :
         {&taken, static_cast<const std::vector<int>*>(&heldLocks())}) {
      for (int held : *fds) {
        struct stat other {};
        if (::fstat(held, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
          return true;
        }
      }
    }
    return false;
  };
  std::vector<int> taken;
  bool ownAlready = false;
  for (const std::string& folder : Instance::distinctFolders(made)) {
    const std::string path = sys::joinPath(folder, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      problem("can't open " + path, errno);
      continue;
    }
    if (ownLock(fd, taken)) {
      ::close(fd);
      ownAlready = true;
      continue;
    }
    int status;
    do {
      status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0) {
      taken.push_back(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      for (int held : taken) ::close(held);
      result.outcome = Locks::kBusy;
      return result;
    }
    problem("can't lock " + path, error);
  }
  if (taken.empty() && !ownAlready) return result;
  heldLocks().insert(heldLocks().end(), taken.begin(), taken.end());
  result.outcome = Locks::kTaken;
  return result;
}

// ---- A second start ------------------------------------------------------------------------

enum class Handover { kDone, kNoOwner, kFailed };

// The object path GApplication serves an application id at: "/" + the id, dots as slashes.
std::string objectPathOf(const std::string& appId) {
  std::string path = "/" + appId;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// What a failed call to the running copy's name tells: that nothing owns it (kNoOwner), or why
// the call failed; `problem` says so in words.
Handover failedCall(const GError* error, std::string* problem) {
  const bool noOwner = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  *problem = noOwner ? "it isn't on this session bus" : error->message;
  return noOwner ? Handover::kNoOwner : Handover::kFailed;
}

// Asks the running copy for its actions, as GApplication does before it hands over, but with a
// bound of its own: GApplication waits 25 seconds for that answer, and its Activate expects none.
// The running copy's main loop answers, so an answer says the copy will act on the Activate.
Handover probe(GDBusConnection* bus, const std::string& name, std::string* problem) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), objectPathOf(name).c_str(), "org.gtk.Actions", "DescribeAll", nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return Handover::kDone;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    *problem = "it didn't answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " seconds";
    g_clear_error(&error);
    return Handover::kFailed;
  }
  const Handover outcome = failedCall(error, problem);
  g_clear_error(&error);
  return outcome;
}

// Activates the running copy through an application of `type` that is only its launcher (never
// the primary itself): the start's startup id and activation token travel in the platform data,
// and the request is on the bus when this returns. kNoOwner when the name turned out to be free
// after all (the copy has just ended).
Handover activateRunningCopy(GType type, const std::string& name, std::string* problem) {
  GApplication* launcher = G_APPLICATION(g_object_new(type, "application-id", name.c_str(), "flags",
                                                      G_APPLICATION_IS_LAUNCHER, nullptr));
  GError* error = nullptr;
  Handover outcome = Handover::kDone;
  if (g_application_register(launcher, nullptr, &error)) {
    g_application_activate(launcher);
    if (GDBusConnection* bus = g_application_get_dbus_connection(launcher)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  } else {
    outcome = failedCall(error, problem);
    g_clear_error(&error);
  }
  // A registered application is never destroyed: GApplication only unregisters at the end of a
  // run, which a launcher never has, and the process ends right after the hand-over anyway.
  if (outcome != Handover::kDone) g_object_unref(launcher);
  return outcome;
}

}  // namespace

Claim claim(const std::string& saveFolder, GType applicationType) {
  const std::string folder = Instance::canonicalFolder(saveFolder);
  const std::string name =
      Instance::busName(folder, Instance::canonicalFolder(SaveStore::standardDirectory()));
  const std::string lockName = Instance::lockFileName(Instance::key(folder));
  const auto folders =
      Instance::lockFolders(sys::getEnv("XDG_RUNTIME_DIR"), g_get_user_cache_dir());

  GDBusConnection* bus = nullptr;
  std::string problem;
  const auto deadline = std::chrono::steady_clock::now() + kFindRunningCopy;
  for (;;) {
    const LockResult locks = takeLocks(folders, lockName);
    if (locks.outcome == Locks::kTaken) {
      if (bus != nullptr) g_object_unref(bus);
      return {std::nullopt, name};
    }
    if (locks.outcome == Locks::kUnavailable) {
      logLine("can't make sure that only one copy plays " + folder + ": " + locks.problem, true);
      return {1, name};
    }
    if (bus == nullptr) {
      GError* error = nullptr;
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus == nullptr) {
        problem = std::string("no session bus: ") + error->message;
        g_clear_error(&error);
        break;
      }
    }
    Handover handover = probe(bus, name, &problem);
    if (handover == Handover::kDone)
      handover = activateRunningCopy(applicationType, name, &problem);
    if (handover == Handover::kDone) {
      g_object_unref(bus);
      return {0, name};
    }
    if (handover == Handover::kFailed || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (bus != nullptr) g_object_unref(bus);
  logLine("already running for this save folder (" + folder +
              "), and the running copy can't be reached to bring it forward: " + problem,
          true);
  return {1, name};
}

}  // namespace kavo::SingleInstance
