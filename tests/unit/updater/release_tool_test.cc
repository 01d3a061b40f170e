// The release tool (scripts/publish-release.sh) run as a maker runs it, checked against what the
// program's own verifier and feed reader expect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fakes/scoped_env.h"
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

// The maker's whole round: key, publish, and the image checked the way the program checks it.
TEST(ReleaseToolTest, PublishWritesTheImageAndFeedThatTheProgramAccepts) {
  ScratchDir dir;
  const test::ScopedEnv locale("LC_ALL", "C.UTF-8");
  const std::string key = dir / "key.pem";
  const std::string publicKey = test::releaseToolKeygen(key);
  const std::string app = dir / "src/Kavo Dash.app";
  test::makeApp(app, "1.4.0");
  writeFile(app + "/Resources/game/a-b", "order check: '-' sorts before '/'");
  writeFile(app + "/Resources/game/-dash \\back 'q' \"dq\" é.txt", "names a shell would mangle");
  const std::string sourceBefore = Manifest::describe(app).value_or("");

  // From an unrelated working folder, under a strict umask.
  const std::string out = dir / "release";
  const Process::Result r = Process::run(
      "/bin/sh", {"-c", "umask 077 && cd / && \"$0\" \"$@\"", test::releaseTool(), "publish",
                  "--key", key, "--app", app, "--url-base", "https://dl.example/kavo/", "--out",
                  out, "--note", "Faster \"dash\"", "--note", "Tabs\tand \\ too"});
  ASSERT_EQ(r.status, 0) << r.output;

  const std::string imageName = "Kavo-Dash-1.4.0.tar.xz";
  EXPECT_EQ(fileNames(out), (std::set<std::string>{imageName, "kavo.json"}));
  const std::string image = out + "/" + imageName;
  EXPECT_EQ(Manifest::describe(app).value_or("changed"), sourceBefore);  // source untouched

  const std::string feed = readFile(out + "/kavo.json").value_or("");
  const std::string sha = Versions::sha256(image).value_or("");
  EXPECT_EQ(feed,
            "{\n  \"version\": \"1.4.0\",\n"
            "  \"url\": \"https://dl.example/kavo/" +
                imageName + "\",\n  \"sha256\": \"" + sha +
                "\",\n  \"size\": " + std::to_string(fs::file_size(image)) +
                ",\n  \"notes\": [\n    \"Faster \\\"dash\\\"\",\n"
                "    \"Tabs\\tand \\\\ too\"\n  ]\n}\n");

  // The image unpacks to the signed app at its top level, which the program's verifier accepts,
  // and whose manifest is byte for byte what the program itself would write for it.
  const std::string unpack = dir / "unpack";
  fs::create_directories(unpack);
  ASSERT_EQ(Process::run("/usr/bin/tar", {"-x", "-J", "-p", "-f", image, "-C", unpack}).status, 0);
  EXPECT_EQ(fileNames(unpack), (std::set<std::string>{"Kavo Dash.app"}));
  const std::string signedApp = unpack + "/Kavo Dash.app";
  const auto problem = Manifest::verify(signedApp, publicKey);
  EXPECT_FALSE(problem) << problem->detail;
  EXPECT_EQ(readFile(signedApp + "/Signature/manifest"), Manifest::describe(signedApp));
  EXPECT_EQ(fileNames(signedApp + "/Signature"),
            (std::set<std::string>{"manifest", "manifest.sig"}));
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
      {"line break in a name",
       [](const std::string& a, const std::string&) { writeFile(a + "/two\nlines", ""); }},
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
    EXPECT_NE(r.output.find("publish-release.sh: "), std::string::npos) << r.output;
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
