#include "updater/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "build_config.h"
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
std::optional<std::string> findApp(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (!name.ends_with(fixed::kAppFolderSuffix)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode)) {
        names.emplace_back(name);
      }
    }
    ::closedir(dir);
  }
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end());
}

Prepared fail(std::string reason, std::string detail = {}) {
  Prepared out;
  out.error = UpdateError{std::move(reason)};
  out.detail = std::move(detail);
  return out;
}

}  // namespace

Options programOptions(std::string runningVersion) {
  return Options{sys::tempDir(), build::kUpdatePublicKey, std::move(runningVersion), Tools{}};
}

std::string stagingFolder(const std::string& currentApp) {
  const std::string app = withoutTrailingSlashes(currentApp);
  return sys::joinPath(sys::parentFolder(app), "." + nameOf(app) + ".update");
}

std::optional<std::string> shortVersion(const std::string& iniPath) {
  std::ifstream in(iniPath);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return sys::shortVersionFromInfo(text.str());
}

Prepared prepare(const std::string& image, const std::string& currentApp, const Options& options) {
  const Tools& tools = options.tools;
  const std::string current = withoutTrailingSlashes(currentApp);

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
  // user's umask), owners never do.
  const Process::Result unpacked = Process::run(
      tools.tar, {"-x", "-J", "--no-same-owner", "--same-permissions", "-f", image, "-C", unpack});
  if (unpacked.status != 0) {
    (void)Process::run(tools.rm, {"-rf", unpack});
    return fail("the disk image couldn't be opened (" + std::string(trimAscii(unpacked.output)) +
                ")");
  }

  struct CleanUp {
    const Tools& tools;
    const std::string& unpack;
    ~CleanUp() { (void)Process::run(tools.rm, {"-rf", unpack}); }
  } cleanUp{tools, unpack};

  const std::optional<std::string> appName = findApp(unpack);
  if (!appName) return fail("the update contains no app");

  const std::string staging = stagingFolder(current);
  (void)Process::run(tools.rm, {"-rf", staging});
  if (auto error = FileSystem::real().createDirectories(staging)) return fail(*error);
  auto stagingInUse = std::make_shared<Leftovers::Hold>(Leftovers::hold(staging));

  const std::string newApp = sys::joinPath(staging, *appName);
  const Process::Result copied =
      Process::run(tools.cp, {"-a", sys::joinPath(unpack, *appName), newApp});
  if (copied.status != 0) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail("the new version couldn't be copied (" + std::string(trimAscii(copied.output)) +
                ")");
  }

  if (auto problem = Manifest::verify(newApp, options.publicKey)) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail("the update's signature isn't valid, so it wasn't installed", problem->detail);
  }

  // The feed alone must not roll a player back: the signed copy's own version has to be newer.
  const std::string newVersion =
      shortVersion(sys::joinPath(newApp, fixed::kInfoFileName)).value_or("0.0.0");
  if (!Versions::isNewer(Versions::parse(newVersion), Versions::parse(options.runningVersion))) {
    (void)Process::run(tools.rm, {"-rf", staging});
    return fail("the update's version " + newVersion + " is not newer than the running version " +
                options.runningVersion);
  }

  Prepared out;
  out.newApp = newApp;
  out.stagingInUse = std::move(stagingInUse);
  return out;
}

Prepared verifyDownload(const std::string& image, const UpdateFeed& feed,
                        const std::string& currentApp, const Options& options) {
  struct RemoveImage {
    const std::string& image;
    ~RemoveImage() { (void)::unlink(image.c_str()); }
  } removeImage{image};

  struct stat st {};
  const int64_t size = ::stat(image.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (feed.size > 0 && feed.size != size) {
    return fail("the download is incomplete (" + std::to_string(size) + " of " +
                std::to_string(feed.size) + " bytes)");
  }
  if (!feed.sha256.empty()) {
    std::string error;
    const std::optional<std::string> digest = Versions::sha256(image, &error);
    if (!digest) return fail(error);
    if (*digest != feed.sha256) return fail("the download doesn't match the published checksum");
  }
  return prepare(image, currentApp, options);
}

}  // namespace kavo::Installer
