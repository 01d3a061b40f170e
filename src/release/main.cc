// kavo-release, the maker's release tool: makes the signing key and publishes a signed update.
//
//   kavo-release keygen KEYFILE
//       Writes a new Ed25519 private key to KEYFILE (PEM, mode 0600; an existing file is never
//       overwritten) and prints the public key, base64 of its 32 bytes, as the last line. Build
//       the program with -DKAVO_UPDATE_PUBLIC_KEY=<that line> so that it trusts the key. Keep the
//       private key outside the repository.
//
//   kavo-release publish --key KEYFILE --app APP_FOLDER --url-base URL --out DIR [--note TEXT]...
//       Signs a copy of APP_FOLDER (a folder whose name ends in ".app", with its version in
//       Info.ini, group [Bundle], key ShortVersion): the folder "Signature" inside the copy gets
//       the manifest of every entry and its Ed25519 signature (Manifest::sign, the same code the
//       program verifies with). Packs the copy as "<name>-<version>.tar.xz" (blanks in the name
//       become "-") and writes the feed "kavo.json" for that version: url = URL + "/" + the
//       image's name, its size and SHA-256, the notes, and the signature: base64 of the Ed25519
//       signature (same key) of the statement naming what is published (ImageSignature::
//       statement: "kavo-dash-image", the version, the size and the SHA-256 of the image, each
//       on a line of its own), which the program checks before it unpacks anything; programs
//       that predate it ignore the key. DIR must be empty or not exist yet;
//       afterwards it holds exactly those two files. The original folder is not changed.
//
// Messages start with the name the tool was started under (scripts/publish-release.sh starts it
// as "publish-release.sh"); a refusal exits with 1, a wrong command line with 2.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "updater/ed25519.h"
#include "updater/image_signature.h"
#include "updater/manifest.h"
#include "updater/process.h"
#include "util/fixed_names.h"
#include "util/sha256.h"
#include "util/system.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTar = "/usr/bin/tar";
constexpr const char* kCp = "/bin/cp";
constexpr const char* kRm = "/bin/rm";

std::string prog = "kavo-release";

// The signal that asked the tool to stop (Ctrl-C reaches tar or cp too, which then fail), so
// that the work folder is still removed before the tool ends the way the signal asks.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) { stopSignal = signal; }

// A refusal: the message for standard error, and the exit status.
struct Exit {
  int status;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", prog.c_str(), message.c_str());
  throw Exit{1};
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: %s keygen KEYFILE\n"
               "       %s publish --key KEYFILE --app APP_FOLDER --url-base URL --out DIR "
               "[--note TEXT]...\n",
               prog.c_str(), prog.c_str());
  throw Exit{2};
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Base64 of the raw 32-byte public key of an Ed25519 key.
std::string publicKeyBase64(EVP_PKEY* key) {
  unsigned char raw[kavo::Ed25519::kKeySize];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return {};
  return kavo::Ed25519::toBase64(std::string_view(reinterpret_cast<char*>(raw), length));
}

// ---- keygen

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) usage();
  const std::string& key = args[0];
  if (exists(key)) die(key + " already exists; a signing key is never overwritten");

  PkeyPtr pkey;
  {
    EVP_PKEY* made = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &made);
    EVP_PKEY_CTX_free(ctx);
    pkey.reset(made);
  }
  // Created with mode 0600 and never through an existing file, so the key is never readable by
  // others, not even for a moment.
  const int fd = ::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  bool ok = pkey && file != nullptr &&
            PEM_write_PrivateKey(file, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (file != nullptr) {
    ok = std::fclose(file) == 0 && ok;
  } else if (fd >= 0) {
    ::close(fd);
  }
  if (!ok) {
    if (fd >= 0) ::unlink(key.c_str());
    die("couldn't write the key to " + key);
  }
  (void)::chmod(key.c_str(), 0600);
  std::printf("Wrote the private key to %s. Keep it secret and outside the repository.\n",
              key.c_str());
  std::printf("Build the program with -DKAVO_UPDATE_PUBLIC_KEY=<the line below> to trust it:\n");
  std::printf("%s\n", publicKeyBase64(pkey.get()).c_str());
  return 0;
}

// ---- publish

// The private key in `path`, PEM or DER; nothing when it is not a private key at all.
PkeyPtr loadPrivateKey(const std::string& bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return nullptr;
  if (EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)) {
    return PkeyPtr(key);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
}

// A JSON string literal of `s`: quotes, backslashes and control characters escaped, every other
// byte as it is.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

bool versionFitsAFileName(std::string_view version) {
  if (version.empty()) return false;
  for (const char c : version) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// `path` made absolute with every link in its existing part resolved, the rest taken as written.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  std::string out = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A private folder for the work, removed with everything in it at the end of scope.
class WorkDir {
 public:
  WorkDir() {
    const std::string base = sys::getEnv("TMPDIR").value_or("");
    std::string pattern = (base.empty() ? std::string("/tmp") : base) + "/kavo-release.XXXXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("couldn't make a work folder in " + pattern);
    path_ = pattern;
  }
  ~WorkDir() { (void)Process::run(kRm, {"-rf", "--", path_}); }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `tool`; on failure shows what it said and stops with `message`.
void runOrDie(const std::string& tool, const std::vector<std::string>& args,
              const std::string& message) {
  const Process::Result r = Process::run(tool, args);
  if (stopSignal != 0) throw Exit{1};
  if (r.status != 0) {
    std::fputs(r.output.c_str(), stderr);
    die(message);
  }
}

// Moves `from` to `to`, copying when they lie on different file systems.
void moveOrDie(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  const int renameError = errno;
  std::error_code ec;
  if (renameError != EXDEV || !fs::copy_file(from, to, ec) || ec) {
    die("couldn't write " + to + ": " + (ec ? ec.message() : std::strerror(renameError)));
  }
}

int publish(const std::vector<std::string>& args) {
  std::string key, app, urlBase, out;
  std::vector<std::string> notes;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) usage();
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--key") {
      key = value;
    } else if (option == "--app") {
      app = value;
    } else if (option == "--url-base") {
      urlBase = value;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--note") {
      if (!value.empty()) notes.push_back(value);
    } else {
      usage();
    }
  }
  if (key.empty() || app.empty() || urlBase.empty() || out.empty()) usage();
  if (::access(kTar, X_OK) != 0) die("this tool needs 'tar', which is not installed");
  if (Process::run("/bin/sh", {"-c", "command -v xz"}).status != 0) {
    die("this tool needs 'xz', which is not installed");
  }

  const auto keyBytes = ::access(key.c_str(), R_OK) == 0 ? readWhole(key) : std::nullopt;
  if (!keyBytes) die("can't read the key " + key);
  const PkeyPtr privateKey = loadPrivateKey(*keyBytes);
  if (!privateKey || EVP_PKEY_get_id(privateKey.get()) != EVP_PKEY_ED25519) {
    die(key + " is not an Ed25519 private key");
  }

  struct stat st {};
  if (::stat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::lstat(app.c_str(), &st) != 0 ||
      S_ISLNK(st.st_mode)) {
    die(app + " is not a folder");
  }
  {
    char* real = ::realpath(app.c_str(), nullptr);
    if (real == nullptr) die(app + " is not a folder");
    app = real;
    std::free(real);
  }
  const std::string name = app.substr(app.rfind('/') + 1);
  if (!name.ends_with(fixed::kAppFolderSuffix))
    die("the app folder's name must end in .app (" + name + ")");
  if (name.starts_with('-')) die("the app folder's name must not start with '-'");
  const std::string info = app + "/" + fixed::kInfoFileName;
  if (::stat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die(app + " has no Info.ini");
  const auto infoText = readWhole(info);
  if (!infoText) die("can't read " + info);
  // The program's own reading of the info file, so the feed names the version it will report.
  const std::string version = sys::shortVersionFromInfo(*infoText).value_or("");
  if (version.empty()) die(info + " has no ShortVersion in its [Bundle] group");
  if (!versionFitsAFileName(version)) {
    die("the version '" + version + "' can't be part of a file name");
  }
  out = resolvedPath(out);
  if (::stat(out.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) die(out + " is not a folder");
    std::error_code ec;
    if (!fs::is_empty(out, ec) || ec) die(out + " must be empty");
  }

  const WorkDir work;
  const std::string stage = work / "stage";
  const std::string ready = work / "out";
  if (::mkdir(stage.c_str(), 0777) != 0 || ::mkdir(ready.c_str(), 0777) != 0) {
    die("couldn't make the work folders");
  }
  const std::string copy = stage + "/" + name;
  runOrDie(kCp, {"-a", "--", app, copy}, "couldn't copy " + app);
  runOrDie(kRm, {"-rf", "--", copy + "/" + Manifest::kFolder}, "couldn't copy " + app);
  if (auto error = Manifest::sign(copy, privateKey.get())) die(*error);
  if (stopSignal != 0) throw Exit{1};

  std::string stem = name.substr(0, name.size() - 4);
  for (char& c : stem) {
    if (c == ' ') c = '-';
  }
  const std::string imageName = stem + "-" + version + ".tar.xz";
  const std::string image = ready + "/" + imageName;
  const char* xzOptions = std::getenv("XZ_OPT");
  if (xzOptions == nullptr || *xzOptions == '\0') ::setenv("XZ_OPT", "-6 -T0", 1);
  runOrDie(kTar,
           {"-C", stage, "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-c", "-J",
            "-f", image, "--", name},
           "couldn't pack the image");
  std::string error;
  const auto sha = sha256File(image, &error);
  if (!sha || ::stat(image.c_str(), &st) != 0) die("couldn't read the image: " + error);

  std::string base = urlBase;
  if (base.ends_with('/')) base.pop_back();
  std::string feed = "{\n  \"version\": " + jsonString(version) + ",\n";
  feed += "  \"url\": " + jsonString(base + "/" + imageName) + ",\n";
  feed += "  \"sha256\": \"" + *sha + "\",\n  \"size\": " + std::to_string(st.st_size) +
          ",\n  \"notes\": [";
  for (size_t i = 0; i < notes.size(); ++i) {
    feed += (i == 0 ? "\n    " : ",\n    ") + jsonString(notes[i]);
  }
  feed += notes.empty() ? "]" : "\n  ]";
  // Signed in one shot: the statement is short, whatever the size of the image it names.
  const std::optional<std::string> signature = ImageSignature::sign(
      ImageSignature::statement(version, static_cast<int64_t>(st.st_size), *sha), privateKey.get());
  if (!signature) die("couldn't sign the image's statement");
  feed += ",\n  \"signature\": \"" + *signature + "\"\n}\n";
  const std::string feedFile = ready + "/kavo.json";
  {
    std::ofstream file(feedFile, std::ios::binary | std::ios::trunc);
    file << feed;
    file.close();
    if (!file) die("couldn't write " + feedFile);
  }

  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) die("couldn't make " + out + ": " + ec.message());
  moveOrDie(image, out + "/" + imageName);
  moveOrDie(feedFile, out + "/kavo.json");
  std::printf("%s/%s\n%s/kavo.json\n", out.c_str(), imageName.c_str(), out.c_str());
  return 0;
}

int run(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
    prog = argv[0];
    prog.erase(0, prog.rfind('/') + 1);
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  int status = 0;
  try {
    if (argc < 2) usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "keygen") {
      status = keygen(args);
    } else if (command == "publish") {
      status = publish(args);
    } else {
      usage();
    }
  } catch (const Exit& exit) {
    status = exit.status;
  }
  if (stopSignal != 0) {
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);
  }
  return status;
}

}  // namespace
}  // namespace kavo

int main(int argc, char** argv) { return kavo::run(argc, argv); }
