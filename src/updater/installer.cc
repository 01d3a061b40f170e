#include "updater/installer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "build_config.h"
#include "updater/image_signature.h"
#include "updater/leftovers.h"
#include "updater/manifest.h"
#include "updater/process.h"
#include "updater/versions.h"
#include "util/file_system.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo::Installer {
namespace {

std::string_view trimAscii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first entry at the top of `folder`, in byte (code-point) order, that is a real folder
// (not a link to one) whose name ends in ".app".
std::optional<std::string> findApp(const std::string& folder, FileSystem& fs) {
  UniqueFd dir;
  std::vector<FolderEntry> entries;
  if (fs.openFolder(folder, &dir) != 0 || fs.readFolder(dir.get(), &entries) != 0) {
    return std::nullopt;
  }
  for (const FolderEntry& entry : entries) {
    if (entry.name.ends_with(fixed::kAppFolderSuffix) && entry.statError == 0 &&
        S_ISDIR(entry.st.st_mode)) {
      return entry.name;
    }
  }
  return std::nullopt;
}

Prepared fail(std::string reason, std::string detail = {}) {
  Prepared out;
  out.error = UpdateError{std::move(reason)};
  out.detail = std::move(detail);
  return out;
}

constexpr const char* kSignatureReason =
    "the update's signature isn't valid, so it wasn't installed";
constexpr const char* kTooLargeUnpacked = "the disk image is too large when unpacked";
// tar's word at each checkpoint, on a line of its own ("tar: " before it).
constexpr std::string_view kCheckpointWord = "kavo-checkpoint";
// Records of tar between two checkpoints, and the size of one (tar's default blocking factor 20).
constexpr int64_t kCheckpointRecords = 100;
constexpr int64_t kRecordSize = 20 * 512;

// The size of the data that `image` (an .xz file) unpacks to, from the index at its end (which
// the decompressor checks against the data as it goes); nothing when xz can't tell.
std::optional<int64_t> unpackedSize(const std::string& image, const Tools& tools) {
  const Process::Result listed = Process::run(tools.xz, {"--robot", "--list", "--", image});
  if (listed.status != 0) return std::nullopt;
  // "totals \t streams \t blocks \t compressed \t uncompressed \t ..."
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("totals\t")) continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && std::getline(fields, field, '\t'); ++i) {
    }
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
        field.size() > 18) {
      return std::nullopt;
    }
    return std::stoll(field);
  }
  return std::nullopt;
}

// Whether the temporary folder and the folder beside the application can hold `bytes` each (both
// together when they are on one file system), with the margin; the failure otherwise.
std::optional<std::string> roomForUnpacking(int64_t bytes, const std::string& tempDir,
                                            const std::string& besideApp, FileSystem& fs) {
  const std::optional<FreeSpace> temp = fs.freeSpace(tempDir);
  const std::optional<FreeSpace> beside = fs.freeSpace(besideApp);
  auto check = [](int64_t needs, const FreeSpace& space) -> std::optional<std::string> {
    const int64_t has = freeBytes(space);
    if (has < needs) return diskSpaceError(needs, has);
    return std::nullopt;
  };
  if (temp && beside && temp->fileSystem == beside->fileSystem) {
    return check(2 * bytes + kSpaceMargin, *temp);
  }
  if (temp) {
    if (auto error = check(bytes + kSpaceMargin, *temp)) return error;
  }
  if (beside) return check(bytes + kSpaceMargin, *beside);
  return std::nullopt;
}

// Makes the staging folder afresh with mode 0700. A leftover of the running user's own (a real
// folder, mode 0700, that no copy uses) is removed first; anything else at that name is refused
// and left as it is, so that no folder someone else prepared is ever used.
std::optional<std::string> freshStaging(const std::string& staging, const Tools& tools) {
  struct stat st {};
  if (::lstat(staging.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
      return staging + " is in the way (it isn't a private folder of yours)";
    }
    const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return std::string(kAnotherCopyInstalls);
    }
    (void)Process::run(tools.rm, {"-rf", staging});
    if (fd >= 0) ::close(fd);
  }
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return "couldn't create the folder " + staging + ": " + std::strerror(errno);
  }
  (void)::chmod(staging.c_str(), 0700);  // whatever the umask
  return std::nullopt;
}

bool startsWith(std::string_view line, std::string_view name, std::string_view after) {
  return line.size() > name.size() + after.size() && line.starts_with(name) &&
         line.substr(name.size()).starts_with(after);
}

}  // namespace

std::string installLockFile(const std::string& currentApp) {
  const std::string app = withoutTrailingSlashes(currentApp);
  return sys::joinPath(sys::parentFolder(app), "." + nameOf(app) + ".lock");
}

bool isPrivateGroup(gid_t group, uid_t user) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* pwFound = nullptr;
  if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &pwFound) != 0 || pwFound == nullptr ||
      pw.pw_gid != group) {
    return false;
  }
  const std::string userName = pw.pw_name;
  std::vector<char> groupBuffer(65536);
  struct group gr {};
  struct group* grFound = nullptr;
  if (::getgrgid_r(group, &gr, groupBuffer.data(), groupBuffer.size(), &grFound) != 0 ||
      grFound == nullptr || userName != gr.gr_name) {
    return false;
  }
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (userName != *member) return false;
  }
  return true;
}

std::optional<std::string> othersMayChange(const struct stat& st, uid_t user,
                                           const std::function<bool(gid_t, uid_t)>& privateGroup) {
  if (st.st_uid != user && st.st_uid != 0) return "it belongs to another user";
  if ((st.st_mode & S_ISVTX) != 0) return "it is shared with other users (sticky)";
  if ((st.st_mode & S_IWOTH) != 0) return "other users may write to it";
  if ((st.st_mode & S_IWGRP) != 0 && !(privateGroup && privateGroup(st.st_gid, user))) {
    return "a group of other users may write to it";
  }
  return std::nullopt;
}

std::string toolErrors(const std::string& tool, std::string_view output, int status) {
  const std::string base = nameOf(tool);
  std::string kept;
  std::string_view lastLine;
  while (!output.empty()) {
    const size_t newline = output.find('\n');
    const std::string_view line = trimAscii(output.substr(0, newline));
    output = newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
    if (line.empty() || line.ends_with(kCheckpointWord)) continue;
    lastLine = line;
    if (startsWith(line, tool, ": ") || startsWith(line, base, ": ") ||
        startsWith(line, base, " (child): ")) {
      if (!kept.empty()) kept += "; ";
      kept += line;
      if (kept.size() > kToolErrorLength) break;
    }
  }
  if (kept.empty()) kept = lastLine;
  if (kept.empty()) return "it ended with status " + std::to_string(status);
  if (kept.size() > kToolErrorLength) {
    size_t cut = kToolErrorLength - 3;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
    kept += "\u2026";
  }
  return kept;
}

std::string diskSpaceError(int64_t needs, int64_t has) {
  constexpr int64_t kMB = 1000 * 1000;
  const int64_t needMB = needs <= 0 ? 0 : (needs - 1) / kMB + 1;
  const int64_t hasMB = has <= 0 ? 0 : has / kMB;
  return "not enough disk space: needs " + std::to_string(needMB) + " MB, has " +
         std::to_string(hasMB) + " MB";
}

int64_t freeBytes(const FreeSpace& space) {
  return static_cast<int64_t>(std::min<uint64_t>(space.bytes, INT64_MAX / 4));
}

Options programOptions(std::string runningVersion) {
  return Options{sys::tempDir(), build::kUpdatePublicKey, std::move(runningVersion), Tools{},
                 &FileSystem::real()};
}

std::string stagingFolder(const std::string& currentApp) {
  const std::string app = withoutTrailingSlashes(currentApp);
  return sys::joinPath(sys::parentFolder(app), "." + nameOf(app) + ".update");
}

Prepared prepare(const std::string& image, const std::string& currentApp, const Options& options) {
  const Tools& tools = options.tools;
  const std::string current = withoutTrailingSlashes(currentApp);

  // One install per application folder: a second copy of the program that gets here while the
  // first installs leaves everything of the first's alone.
  int lockError = 0;
  auto installing = std::make_shared<Leftovers::Hold>(
      Leftovers::holdExclusive(installLockFile(current), &lockError));
  if (!installing->held()) {
    if (lockError == EWOULDBLOCK) return fail(kAnotherCopyInstalls);
    return fail("couldn't lock " + installLockFile(current) + ": " + std::strerror(lockError));
  }
  // The lock ends with the copy that held it, before its relaunch has swapped the folder, so a
  // second copy can get it once the first has quit. If the folder no longer holds the version
  // this copy runs, another copy has updated it meanwhile: installing again would swap that
  // copy's new program away from under it.
  if (sys::shortVersionOf(sys::joinPath(current, fixed::kInfoFileName)) != options.runningVersion) {
    return fail(kAnotherCopyInstalled);
  }

  // How much unpacking may write, from the image's own size, and whether it fits. An image that
  // can't be read is left to tar, which says why.
  struct stat imageStat {};
  const int64_t imageSize =
      ::stat(image.c_str(), &imageStat) == 0 ? static_cast<int64_t>(imageStat.st_size) : 0;
  const int64_t bound =
      std::max(kUnpackFloor, std::min(imageSize, INT64_MAX / kUnpackMultiple) * kUnpackMultiple);
  if (const std::optional<int64_t> unpacked = unpackedSize(image, tools)) {
    if (*unpacked > bound) return fail(kTooLargeUnpacked);
    if (auto error =
            roomForUnpacking(*unpacked, options.tempDir, sys::parentFolder(current), *options.fs)) {
      return fail(*error);
    }
  }

  // A private folder: nobody else may look into or change what is unpacked there before it has
  // been verified.
  const std::string unpack = sys::joinPath(
      options.tempDir, std::string(fixed::kUpdateTempPrefix) + "mnt-" + sys::newUuid());
  if (::mkdir(unpack.c_str(), 0700) != 0) {
    return fail("couldn't create the folder " + unpack + ": " + std::strerror(errno));
  }
  (void)::chmod(unpack.c_str(), 0700);
  // In use until removed, so that a copy of the program starting meanwhile leaves it alone.
  const Leftovers::Hold unpackInUse = Leftovers::hold(unpack);

  // GNU tar refuses members with "..", strips a leading "/", never writes through a link it has
  // just made, and exits non-zero on such members. Permission bits come from the archive (not the
  // user's umask), owners never do. It names each entry on a line of its own (names are escaped,
  // so a name never spans lines) and says the checkpoint word every kCheckpointRecords records
  // read: both are counted as they come, and tar is stopped past the bound. A name that happens
  // to read like a checkpoint only makes the count larger.
  int64_t entries = 0;
  int64_t checkpoints = 0;
  bool overBound = false;
  std::string line;
  const Process::Result unpacked = Process::run(
      tools.tar,
      {"-x", "-J", "--no-same-owner", "--same-permissions", "-v",
       "--checkpoint=" + std::to_string(kCheckpointRecords),
       "--checkpoint-action=echo=" + std::string(kCheckpointWord), "-f", image, "-C", unpack},
      [&](std::string_view piece) {
        for (const char c : piece) {
          if (c != '\n') {
            if (line.size() < 64) line += c;
            continue;
          }
          if (line.ends_with(kCheckpointWord)) {
            ++checkpoints;
          } else {
            ++entries;
          }
          line.clear();
        }
        overBound =
            entries > kUnpackEntries || checkpoints > bound / (kCheckpointRecords * kRecordSize);
        return !overBound;
      });
  if (overBound) {
    (void)Process::run(tools.rm, {"-rf", unpack});
    return fail(kTooLargeUnpacked);
  }
  if (unpacked.status != 0) {
    (void)Process::run(tools.rm, {"-rf", unpack});
    return fail("the disk image couldn't be opened (" +
                toolErrors(tools.tar, unpacked.output, unpacked.status) + ")");
  }

  struct CleanUp {
    const Tools& tools;
    const std::string& unpack;
    ~CleanUp() { (void)Process::run(tools.rm, {"-rf", unpack}); }
  } cleanUp{tools, unpack};

  const std::optional<std::string> appName = findApp(unpack, *options.fs);
  if (!appName) return fail("the update contains no app");

  const std::string staging = stagingFolder(current);
  if (auto refused = freshStaging(staging, tools)) return fail(*refused);
  auto stagingInUse = std::make_shared<Leftovers::Hold>(Leftovers::hold(staging));

  const std::string newApp = sys::joinPath(staging, *appName);
  const Process::Result copied =
      Process::run(tools.cp, {"-a", sys::joinPath(unpack, *appName), newApp});
  if (copied.status != 0) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail("the new version couldn't be copied (" +
                toolErrors(tools.cp, copied.output, copied.status) + ")");
  }

  if (auto problem = Manifest::verify(newApp, options.publicKey, *options.fs)) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail(kSignatureReason, problem->detail);
  }

  // The feed alone must not roll a player back: the signed copy's own version has to be newer.
  const std::string newVersion =
      sys::shortVersionOf(sys::joinPath(newApp, fixed::kInfoFileName)).value_or("0.0.0");
  if (!Versions::isNewer(Versions::parse(newVersion), Versions::parse(options.runningVersion))) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail("the update's version " + newVersion + " is not newer than the running version " +
                options.runningVersion);
  }

  Prepared out;
  out.newApp = newApp;
  out.stagingInUse = std::move(stagingInUse);
  out.installing = std::move(installing);
  return out;
}

Prepared verifyDownload(const std::string& image, const UpdateFeed& feed,
                        const std::string& currentApp, const Options& options) {
  struct RemoveImage {
    const std::string& image;
    FileSystem& fs;
    ~RemoveImage() { (void)fs.removeFile(image); }
  } removeImage{image, *options.fs};

  struct stat st {};
  const int64_t size = ::stat(image.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (feed.size > 0 && feed.size != size) {
    return fail("the download is incomplete (" + std::to_string(size) + " of " +
                std::to_string(feed.size) + " bytes)");
  }
  std::string error;
  const std::optional<std::string> digest = Versions::sha256(image, &error);
  if (!digest) return fail(error);
  if (!feed.sha256.empty() && *digest != feed.sha256) {
    return fail("the download doesn't match the published checksum");
  }
  // The maker's word on exactly these bytes, before a single one of them is unpacked.
  if (feed.signature.empty()) {
    return fail(kSignatureReason, "the feed carries no signature of the image");
  }
  if (!ImageSignature::valid(ImageSignature::statement(feed.version, size, *digest), feed.signature,
                             options.publicKey)) {
    return fail(kSignatureReason, "the feed's signature of the image doesn't match");
  }
  return prepare(image, currentApp, options);
}

}  // namespace kavo::Installer
