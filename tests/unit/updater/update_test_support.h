// Helpers for the update install tests: a scratch folder removed afterwards, application folders
// made on disk, Ed25519 keys and signatures made in process, and the release tool run as the maker
// runs it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/test_files.h"
#include "updater/manifest.h"
#include "updater/process.h"

namespace kavo::test {

// A fresh folder under the temporary folder, removed with everything in it at the end of scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "kavo-update-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() { (void)Process::run("/bin/rm", {"-rf", path_}); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string sourceDir() { return KAVO_TEST_SOURCE_DIR; }
// The release tool kavo-release of this build (scripts/publish-release.sh only builds and runs it).
inline std::string releaseTool() { return KAVO_RELEASE_TOOL; }

// Makes a small application folder at `app` with the version `version`: an executable, the info
// file, a game folder with a nested file whose name holds a blank, an empty folder and a link
// that stays inside.
inline void makeApp(const std::string& app, const std::string& version) {
  namespace fs = std::filesystem;
  fs::create_directories(app + "/Resources/game/sub dir");
  fs::create_directories(app + "/Resources/empty");
  writeFile(app + "/Info.ini", "[Bundle]\nShortVersion=" + version + "\n");
  writeFile(app + "/kavo-dash", "#!/bin/sh\necho " + version + "\n");
  ::chmod((app + "/kavo-dash").c_str(), 0755);
  writeFile(app + "/Resources/game/index.html", "<p>" + version + "</p>\n");
  writeFile(app + "/Resources/game/sub dir/data 1.json", "{\"v\":\"" + version + "\"}");
  fs::create_symlink("game/index.html", app + "/Resources/start.html");
}

// An Ed25519 key pair made in process.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }

  // Base64 of the 32 raw public key bytes, as the build setting holds it.
  std::string publicBase64() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1) return {};
    unsigned char text[64] = {};
    const int n = EVP_EncodeBlock(text, raw, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
  }

  EVP_PKEY* get() const { return key_.get(); }

  std::string sign(const std::string& message) const {
    std::string signature(64, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) ADD_FAILURE() << "signing failed";
    signature.resize(length);
    return signature;
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// Puts `manifest` and its signature by `key` into the app's signature folder.
inline void writeSignature(const std::string& app, const std::string& manifest,
                           const TestKey& key) {
  const std::string folder = app + "/" + Manifest::kFolder;
  std::filesystem::create_directories(folder);
  writeFile(folder + "/" + Manifest::kManifestFile, manifest);
  writeFile(folder + "/" + Manifest::kSignatureFile, key.sign(manifest));
}

// Signs the app folder as it stands, the way the release tool does.
inline void signApp(const std::string& app, const TestKey& key) {
  std::string error;
  const auto manifest = Manifest::describe(app, &error);
  ASSERT_TRUE(manifest) << error;
  writeSignature(app, *manifest, key);
}

// Runs the release tool with `args`; the status and everything it printed.
inline Process::Result releaseToolRun(const std::vector<std::string>& args) {
  return Process::run(releaseTool(), args);
}

// Makes a key with the release tool at `keyFile`; gives the printed public key (the last line).
inline std::string releaseToolKeygen(const std::string& keyFile) {
  const Process::Result r = releaseToolRun({"keygen", keyFile});
  EXPECT_EQ(r.status, 0) << r.output;
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

// Packs the folders `names` inside `folder` into the .tar.xz `image`.
inline void packImage(const std::string& folder, const std::vector<std::string>& names,
                      const std::string& image) {
  std::vector<std::string> args{"-c", "-J", "-f", image, "-C", folder, "--"};
  args.insert(args.end(), names.begin(), names.end());
  const Process::Result r = Process::run("/usr/bin/tar", args);
  ASSERT_EQ(r.status, 0) << r.output;
}

}  // namespace kavo::test
