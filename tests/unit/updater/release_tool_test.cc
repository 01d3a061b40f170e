// The release tool (kavo-release, which scripts/publish-release.sh builds and runs) run as a maker
// runs it, checked against what the program's own install path accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fakes/scoped_env.h"
#include "updater/image_signature.h"
#include "updater/installer.h"
#include "updater/update_test_support.h"
#include "updater/versions.h"

// In the helpers' own namespace, so that they are named without it.
namespace kavo::test {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseToolTest, KeygenWritesAPrivateKeyAndPrintsThePublicOneLast) {
  ScratchDir dir;
  const std::string key = dir / "key.pem";
  const std::string publicKey = test::releaseToolKeygen(key);
  EXPECT_EQ(publicKey.size(), 44u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(readFile(key).value_or("").starts_with("-----BEGIN PRIVATE KEY-----"));

  // An existing key is never overwritten.
  const std::string before = *readFile(key);
  EXPECT_NE(test::releaseToolRun({"keygen", key}).status, 0);
  EXPECT_EQ(readFile(key), before);
}

// The maker's whole round: key, publish, and the image installed the way the program installs an
// update, from an app folder whose names and modes are odd but legal.
TEST(ReleaseToolTest, PublishWritesTheImageAndFeedThatTheProgramInstalls) {
  ScratchDir dir;
  const test::ScopedEnv locale("LC_ALL", "C.UTF-8");
  const std::string key = dir / "key.pem";
  const std::string publicKey = test::releaseToolKeygen(key);
  const std::string app = dir / "src/Kavo Dash.app";
  test::makeApp(app, "1.4.0");
  writeFile(app + "/Resources/game/a-b", "order check: '-' sorts before '/'");
  writeFile(app + "/Resources/game/-dash \\back 'q' \"dq\" é.txt", "names a shell would mangle");
  writeFile(app + "/Resources/game/bytes-\xff\xfe not UTF-8 ", "a name that is no text");
  const std::string deep = app + "/-deep/a/b/c/d/e/f/g";
  fs::create_directories(deep);
  writeFile(deep + "/leaf", "deep");
  fs::create_symlink("../../../../../../../../Info.ini", deep + "/to-top");
  fs::create_symlink("./g/./leaf", app + "/-deep/a/b/c/d/e/f/same-folder");
  writeFile(app + "/helper", "#!/bin/sh\n");
  ::chmod((app + "/helper").c_str(), 04755);
  fs::create_directories(app + "/Resources/shared");
  ::chmod((app + "/Resources/shared").c_str(), 01777);
  ::chmod((app + "/-deep").c_str(), 02750);
  const std::string sourceBefore = Manifest::describe(app).value_or("");
  ASSERT_FALSE(sourceBefore.empty());

  // From an unrelated working folder, under a strict umask.
  const std::string out = dir / "release";
  const Process::Result r =
      Process::run("/bin/sh", {"-c", "umask 077 && cd / && \"$0\" \"$@\"", test::releaseTool(),
                               "publish", "--key", key, "--app", app, "--url-base",
                               "https://dl.example/kavo/", "--out", out, "--note",
                               "Faster \"dash\"", "--note", "", "--note", "Tabs\tand \\ too\x01"});
  ASSERT_EQ(r.status, 0) << r.output;

  const std::string imageName = "Kavo-Dash-1.4.0.tar.xz";
  const std::string image = out + "/" + imageName;
  EXPECT_EQ(r.output, image + "\n" + out + "/kavo.json\n");
  EXPECT_EQ(fileNames(out), (std::set<std::string>{imageName, "kavo.json"}));
  EXPECT_EQ(Manifest::describe(app).value_or("changed"), sourceBefore);  // source untouched

  // The feed: empty notes are left out, control characters escaped; the signature of the
  // statement naming the image is valid under the maker's key and for nothing else.
  const std::string feed = readFile(out + "/kavo.json").value_or("");
  const std::string sha = Versions::sha256(image).value_or("");
  const auto size = static_cast<int64_t>(fs::file_size(image));
  const std::string signature = UpdateFeed::fromJson(feed).value_or(UpdateFeed{}).signature;
  EXPECT_EQ(feed,
            "{\n  \"version\": \"1.4.0\",\n"
            "  \"url\": \"https://dl.example/kavo/" +
                imageName + "\",\n  \"sha256\": \"" + sha +
                "\",\n  \"size\": " + std::to_string(size) +
                ",\n  \"notes\": [\n    \"Faster \\\"dash\\\"\",\n"
                "    \"Tabs\\tand \\\\ too\\u0001\"\n  ],\n  \"signature\": \"" +
                signature + "\"\n}\n");
  EXPECT_TRUE(
      ImageSignature::valid(ImageSignature::statement("1.4.0", size, sha), signature, publicKey));
  EXPECT_EQ(ImageSignature::statement("1.4.0", size, sha),
            "kavo-dash-image\n1.4.0\n" + std::to_string(size) + "\n" + sha + "\n");
  EXPECT_FALSE(
      ImageSignature::valid(ImageSignature::statement("1.4.1", size, sha), signature, publicKey));
  EXPECT_FALSE(ImageSignature::valid(ImageSignature::statement("1.4.0", size + 1, sha), signature,
                                     publicKey));

  // The image holds the signed app at its top level and nothing else.
  const std::string unpack = dir / "unpack";
  fs::create_directories(unpack);
  ASSERT_EQ(Process::run("/usr/bin/tar", {"-x", "-J", "-p", "-f", image, "-C", unpack}).status, 0);
  EXPECT_EQ(fileNames(unpack), (std::set<std::string>{"Kavo Dash.app"}));
  EXPECT_EQ(fileNames(unpack + "/Kavo Dash.app/Signature"),
            (std::set<std::string>{"manifest", "manifest.sig"}));

  // The program's own install path accepts it and stages exactly the folder that was published:
  // every entry, mode, link and byte of the source.
  const std::string games = dir / "games";
  test::makeApp(games + "/Kavo Dash.app", "0.1.0");
  fs::create_directories(dir / "tmp");
  const Installer::Prepared p =
      Installer::prepare(image, games + "/Kavo Dash.app", {dir / "tmp", publicKey, "0.1.0", {}});
  ASSERT_FALSE(p.error) << p.error->description << " " << p.detail;
  EXPECT_EQ(Manifest::describe(p.newApp).value_or(""), sourceBefore);
}

// Without any note the feed's list is empty; a base URL without a trailing slash gets one.
TEST(ReleaseToolTest, PublishWithoutNotesWritesAnEmptyList) {
  ScratchDir dir;
  const std::string key = dir / "key.pem";
  test::releaseToolKeygen(key);
  test::makeApp(dir / "Game.app", "3.0.1-rc.1+b7");
  const Process::Result r =
      test::releaseToolRun({"publish", "--key", key, "--app", dir / "Game.app", "--url-base",
                            "http://h/u", "--out", dir / "new/out/"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string feed = readFile(dir / "new/out/kavo.json").value_or("");
  EXPECT_NE(feed.find("\"url\": \"http://h/u/Game-3.0.1-rc.1+b7.tar.xz\",\n"), std::string::npos)
      << feed;
  EXPECT_NE(feed.find(",\n  \"notes\": [],\n  \"signature\": \""), std::string::npos) << feed;
}

TEST(ReleaseToolTest, PublishRefusesWhatItCannotSignAndLeavesNothingBehind) {
  ScratchDir dir;
  const std::string key = dir / "key.pem";
  test::releaseToolKeygen(key);
  struct Case {
    const char* what;
    std::function<void(const std::string& app, const std::string& out)> change;
  };
  const Case cases[] = {
      {"link out of the app",
       [](const std::string& a, const std::string&) { fs::create_symlink("../..", a + "/up"); }},
      {"absolute link",
       [](const std::string& a, const std::string&) { fs::create_symlink("/etc", a + "/etc"); }},
      {"pipe",
       [](const std::string& a, const std::string&) { ::mkfifo((a + "/p").c_str(), 0600); }},
      {"device",
       [](const std::string& a, const std::string&) {
         // Only root may make a device; a socket-like special file stands in otherwise.
         if (::mknod((a + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
           ::mkfifo((a + "/null").c_str(), 0600);
         }
       }},
      {"line break in a name",
       [](const std::string& a, const std::string&) { writeFile(a + "/two\nlines", ""); }},
      {"control character in a link target",
       [](const std::string& a, const std::string&) { fs::create_symlink("a\x7f", a + "/l"); }},
      {"no version",
       [](const std::string& a, const std::string&) { writeFile(a + "/Info.ini", "[Bundle]\n"); }},
      {"output folder not empty",
       [](const std::string&, const std::string& o) {
         fs::create_directories(o);
         writeFile(o + "/old.tar.xz", "");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string app = dir / ("src" + std::to_string(++n) + "/Kavo Dash.app");
    const std::string out = dir / ("out" + std::to_string(n));
    test::makeApp(app, "2.0.0");
    c.change(app, out);
    const std::set<std::string> outBefore =
        fs::exists(out) ? fileNames(out) : std::set<std::string>{};
    const Process::Result r = test::releaseToolRun(
        {"publish", "--key", key, "--app", app, "--url-base", "http://x", "--out", out});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with("kavo-release: ")) << r.output;
    EXPECT_EQ(fs::exists(out) ? fileNames(out) : std::set<std::string>{}, outBefore);
  }

  // A key that is not Ed25519 is refused too.
  const std::string rsa = dir / "rsa.pem";
  ASSERT_EQ(Process::run("/usr/bin/openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                              "rsa_keygen_bits:1024", "-out", rsa})
                .status,
            0);
  test::makeApp(dir / "ok/Kavo Dash.app", "2.0.0");
  const Process::Result r =
      test::releaseToolRun({"publish", "--key", rsa, "--app", dir / "ok/Kavo Dash.app",
                            "--url-base", "http://x", "--out", dir / "rsa-out"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("not an Ed25519 private key"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace kavo::test
