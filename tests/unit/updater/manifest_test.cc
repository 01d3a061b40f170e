/*
 * Tests the signed list of an app folder's contents: how describe() writes it, how sign() stores
 * it in the Signature folder and how verify() compares it with what is on disk. The verify()
 * tables build a scratch folder, sign it with a TestKey, vary either the folder or the manifest
 * text, and compare the resulting Failure by name. Where a manifest has to say something sign()
 * would not write, test::writeSignature() signs the given text, so the verifier's own checks are
 * reached behind a valid signature. linkStaysInside() is tested on strings alone, without files.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "updater/update_test_support.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Manifest::Failure;
using test::ScratchDir;
using test::TestKey;
using test::writeFile;

// Turns a verdict into text so that the tables can hold the expected result as a string and a
// failed comparison prints words instead of enum numbers. An empty optional means that
// verification succeeded.
std::string failureName(const std::optional<Manifest::Problem>& p) {
  if (!p) return "ok";
  // Has no default case, so compilers that warn about unhandled enumerators can point out a
  // Failure added later. The "?" below the switch is reached only by a value with no case here.
  switch (p->failure) {
    case Failure::kNoKey:
      return "no key";
    case Failure::kUnreadable:
      return "unreadable";
    case Failure::kBadSignature:
      return "bad signature";
    case Failure::kMalformed:
      return "malformed";
    case Failure::kMissing:
      return "missing";
    case Failure::kExtra:
      return "extra";
    case Failure::kMismatch:
      return "mismatch";
    case Failure::kUnsupported:
      return "unsupported";
    case Failure::kLinkOutside:
      return "link outside";
  }
  return "?";
}

// Pins the exact bytes of the format, since the signature covers them. Fields are separated by
// tabs: path, type letter, then mode for a folder, mode, size and digest for a file, or the target
// for a link. The folder itself comes first as ".", although by byte value "." (0x2e) would sort
// after the space in "a b" and the hyphen in "a-b". The mode keeps the set-user-ID bit, as 4750
// shows.
TEST(ManifestTest, DescribeListsEveryEntryInByteOrderWithoutTheSignatureFolder) {
  ScratchDir dir;
  const std::string app = dir / "A.app";
  fs::create_directories(app + "/d/e");
  fs::create_directories(app + "/Signature");
  writeFile(app + "/Signature/manifest", "old");
  writeFile(app + "/a b", "");
  writeFile(app + "/a-b", "abc");
  writeFile(app + "/d/e/f", "x");
  // Set every mode, so the result does not depend on the umask the tests run under.
  ::chmod(app.c_str(), 0750);
  ::chmod((app + "/a b").c_str(), 0644);
  ::chmod((app + "/a-b").c_str(), 04750);
  ::chmod((app + "/d").c_str(), 0700);
  ::chmod((app + "/d/e").c_str(), 0755);
  ::chmod((app + "/d/e/f").c_str(), 0644);
  // The target appears in the manifest as written, not resolved, and a link's line carries no
  // mode.
  fs::create_symlink("../a b", app + "/d/l");
  const auto manifest = Manifest::describe(app);
  ASSERT_TRUE(manifest);
  // " " (0x20) < "-" (0x2d) < "/" (0x2f): "a b", "a-b", then "d" before "d/...".
  EXPECT_EQ(*manifest,
            "kavo-manifest 1\n"
            ".\td\t750\n"
            "a b\tf\t644\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "a-b\tf\t4750\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "d\td\t700\n"
            "d/e\td\t755\n"
            "d/e/f\tf\t644\t1\t2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n"
            "d/l\tl\t../a b\n");
}

TEST(ManifestTest, DescribeRefusesWhatTheFormatCannotHold) {
  ScratchDir dir;
  const std::string app = dir / "A.app";
  fs::create_directories(app);
  // A tab separates the fields of a line, so a name containing one could not be read back
  // unambiguously.
  writeFile(app + "/tab\there", "");
  std::string error;
  EXPECT_FALSE(Manifest::describe(app, &error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;

  // The badly named file has to go first, or it would still be a reason to refuse and the pipe
  // would not be tested.
  fs::remove(app + "/tab\there");
  ASSERT_EQ(::mkfifo((app + "/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(Manifest::describe(app, &error));
  EXPECT_FALSE(Manifest::describe(dir / "missing.app", &error));
}

TEST(ManifestTest, SignWritesWhatVerifyAcceptsAndRefusesLinksOutside) {
  ScratchDir dir;
  const std::string app = dir / "A.app";
  fs::create_directories(app + "/d");
  writeFile(app + "/d/f", "x");
  fs::create_symlink("../d/f", app + "/d/l");
  const TestKey key;
  // sign() returns an error text, so nullopt is the successful result here.
  ASSERT_EQ(Manifest::sign(app, key.get()), std::nullopt);
  EXPECT_EQ(failureName(Manifest::verify(app, key.publicBase64())), "ok");
  // The two agree only because describe() skips the Signature folder, which did not exist when the
  // text was first made.
  EXPECT_EQ(test::readFile(app + "/Signature/manifest"), Manifest::describe(app));
  // A signature folder already there is never overwritten.
  EXPECT_NE(Manifest::sign(app, key.get()), std::nullopt);

  // describe() writes a link that leaves the folder (so the verifier can be shown refusing it);
  // sign() refuses it and writes nothing.
  fs::remove_all(app + "/Signature");
  // Seen from d, the first ".." reaches A.app and the second leaves it.
  fs::create_symlink("../../B.app", app + "/d/out");
  EXPECT_TRUE(Manifest::describe(app));
  const auto error = Manifest::sign(app, key.get());
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "the link 'd/out' points outside the app folder (../../B.app)");
  // Shows that links are checked before anything is created, so a refused folder is not left half
  // signed.
  EXPECT_FALSE(fs::exists(app + "/Signature"));
}

// One signed folder, one change each, the verdict expected.
TEST(ManifestTest, VerifyRefusesEveryChangeToASignedFolder) {
  // The change runs on a folder that is already signed. Rows that replace something with a link
  // use a target inside the app, so the expected verdict is "mismatch" and not "link outside".
  struct Case {
    const char* what;
    std::function<void(const std::string& app)> change;
    const char* expected;
  };
  // Declared before the table because one of the lambdas captures it by reference and runs later,
  // in the loop.
  const TestKey other;
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, "ok"},
      {"same-size edit",
       [](const std::string& a) { writeFile(a + "/Resources/game/index.html", "<p>9.9.9</p>\n"); },
       "mismatch"},
      {"longer file",
       [](const std::string& a) { writeFile(a + "/kavo-dash", "#!/bin/sh\necho 0.2.0\n\n"); },
       "mismatch"},
      {"file mode", [](const std::string& a) { ::chmod((a + "/kavo-dash").c_str(), 0775); },
       "mismatch"},
      {"folder mode", [](const std::string& a) { ::chmod((a + "/Resources").c_str(), 0777); },
       "mismatch"},
      {"the app folder's own mode", [](const std::string& a) { ::chmod(a.c_str(), 0777); },
       "mismatch"},
      {"extra file at the top", [](const std::string& a) { writeFile(a + "/extra", ""); }, "extra"},
      {"extra hidden file deep down",
       [](const std::string& a) { writeFile(a + "/Resources/game/sub dir/.x", ""); }, "extra"},
      {"extra folder", [](const std::string& a) { fs::create_directory(a + "/Resources/new"); },
       "extra"},
      {"missing file",
       [](const std::string& a) { fs::remove(a + "/Resources/game/sub dir/data 1.json"); },
       "missing"},
      {"missing empty folder", [](const std::string& a) { fs::remove(a + "/Resources/empty"); },
       "missing"},
      {"file replaced by a link",
       [](const std::string& a) {
         fs::remove(a + "/Info.ini");
         fs::create_symlink("kavo-dash", a + "/Info.ini");
       },
       "mismatch"},
      {"link retargeted",
       [](const std::string& a) {
         fs::remove(a + "/Resources/start.html");
         fs::create_symlink("game/other.html", a + "/Resources/start.html");
       },
       "mismatch"},
      {"pipe added", [](const std::string& a) { ::mkfifo((a + "/Resources/fifo").c_str(), 0600); },
       "unsupported"},
      {"manifest edited",
       [](const std::string& a) {
         // The added line describes the empty file x, which is then created to go with it. The
         // edit therefore has to be caught by the signature and not by an entry without a file.
         const std::string p = a + "/Signature/manifest";
         writeFile(p, *test::readFile(p) +
                          "x\tf\t644\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b78"
                          "52b855\n");
         writeFile(a + "/x", "");
       },
       "bad signature"},
      {"signed by another key", [&other](const std::string& a) { test::signApp(a, other); },
       "bad signature"},
      {"signature truncated",
       [](const std::string& a) { writeFile(a + "/Signature/manifest.sig", "short"); },
       "bad signature"},
      {"signature folder missing", [](const std::string& a) { fs::remove_all(a + "/Signature"); },
       "unreadable"},
      {"extra file in the signature folder",
       [](const std::string& a) { writeFile(a + "/Signature/more", ""); }, "unreadable"},
      {"manifest is a link",
       [](const std::string& a) {
         // Reading through the link would give the same signed bytes, so the refusal rests on the
         // manifest being a link. The moved file m is also an extra entry, but the verdict
         // "unreadable" comes first.
         fs::rename(a + "/Signature/manifest", a + "/m");
         fs::create_symlink("../m", a + "/Signature/manifest");
       },
       "unreadable"},
  };
  const TestKey key;
  for (const Case& c : cases) {
    // A new folder for each row keeps one change from affecting the next verdict.
    ScratchDir dir;
    const std::string app = dir / "Kavo Dash.app";
    test::makeApp(app, "0.2.0");
    test::signApp(app, key);
    c.change(app);
    EXPECT_EQ(failureName(Manifest::verify(app, key.publicBase64())), c.expected) << c.what;
  }
}

TEST(ManifestTest, WithoutAUsableKeyNothingVerifies) {
  ScratchDir dir;
  const std::string app = dir / "A.app";
  test::makeApp(app, "1.0.0");
  const TestKey key;
  test::signApp(app, key);
  const std::string good = key.publicBase64();
  ASSERT_EQ(failureName(Manifest::verify(app, good)), "ok");
  // The value ending in "!" has 4 + 39 + 1 = 44 characters, as many as the row of "=" signs, so
  // these two have to be refused for their content and not for a wrong length.
  for (const std::string& bad : {std::string(), good.substr(0, 43), good + "=",
                                 "AAAA" + good.substr(4, 39) + "!", std::string(44, '=')}) {
    EXPECT_EQ(failureName(Manifest::verify(app, bad)), "no key") << bad;
  }
  // A well-formed key that is not the signer's.
  EXPECT_EQ(failureName(Manifest::verify(app, TestKey().publicBase64())), "bad signature");
}

// Manifests that are validly signed but say something the verifier must not accept.
TEST(ManifestTest, VerifyRefusesSignedManifestsThatBreakTheFormat) {
  // The header constant ends with its own line break, so an entry can follow directly. The
  // variable h adds a correct line for the folder itself, and rows that start from header alone
  // test that line or its absence.
  const std::string header = std::string(Manifest::kHeader);
  const std::string h = header + ".\td\t755\n";
  // Digest for a file of size 0, which is what the loop below writes as "a".
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    std::string manifest;
    const char* expected;
  };
  // The first row is the control: it matches the folder made below, so the other verdicts come
  // from what each row alters. The "link outside" rows name a link l that is not on disk, yet they
  // do not report "missing", so targets are judged before presence. The last row has an inside
  // target and gets as far as "missing".
  const Case cases[] = {
      {h + "a\tf\t644\t0\t" + empty + "\n", "ok"},
      {"kavo-manifest 2\n.\td\t755\na\tf\t644\t0\t" + empty + "\n", "malformed"},
      {header + "a\tf\t644\t0\t" + empty + "\n", "malformed"},  // no line for the folder itself
      {header + ".\td\t0755\na\tf\t644\t0\t" + empty + "\n", "malformed"},
      {header + ".\td\t700\na\tf\t644\t0\t" + empty + "\n", "mismatch"},
      {h + "a\tf\t644\t0\t" + empty, "malformed"},          // no final line break
      {h + "a\tf\t0644\t0\t" + empty + "\n", "malformed"},  // leading zero
      {h + "a\tf\t648\t0\t" + empty + "\n", "malformed"},   // not octal
      {h + "a\tf\t644\t00\t" + empty + "\n", "malformed"},
      {h + "a\tf\t644\t0\tE3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\n",
       "malformed"},
      {h + "a\tf\t644\t0\t" + empty + "\ta\tf\t644\t0\t" + empty + "\n", "malformed"},
      {h + "a\tf\t644\t0\t" + empty + "\na\tf\t644\t0\t" + empty + "\n", "malformed"},  // twice
      {h + "./a\tf\t644\t0\t" + empty + "\n", "malformed"},
      {h + "/a\tf\t644\t0\t" + empty + "\n", "malformed"},
      {h + "a\tx\t644\n", "malformed"},
      {h + "a/b\tf\t644\t0\t" + empty + "\n", "malformed"},  // folder not listed
      {h + "Signature\td\t755\n", "malformed"},
      {h + "a\tf\t644\t0\t" + empty + "\nl\tl\t../outside\n", "link outside"},
      {h + "a\tf\t644\t0\t" + empty + "\nl\tl\t/etc/passwd\n", "link outside"},
      {h + "a\tf\t644\t0\t" + empty + "\nl\tl\ta\n", "missing"},  // listed, not present
  };
  const TestKey key;
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string app = dir / "A.app";
    fs::create_directories(app);
    // Content and modes are fixed to what the control row lists, 644 for the file and 755 for the
    // folder, whatever the umask.
    writeFile(app + "/a", "");
    ::chmod((app + "/a").c_str(), 0644);
    ::chmod(app.c_str(), 0755);
    // Signs the row's text as it stands, malformed or not, so "bad signature" cannot hide the
    // verdict being tested.
    test::writeSignature(app, c.manifest, key);
    EXPECT_EQ(failureName(Manifest::verify(app, key.publicBase64())), c.expected) << c.manifest;
  }
}

// The rule compares the number of leading ".." with the depth of the link's own folder. For
// "d/e/l" the depth is 2, so "../../a" stays inside, while for "d/l" it is 1 and the same target
// leaves. "." and doubled slashes do not count, so ".././../a//b" also climbs two levels.
// "../A.app/a" is refused although it names an app folder again, because it has already climbed
// out at depth 0.
TEST(ManifestTest, LinksMayNotLeaveTheApplicationFolder) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  const Case cases[] = {
      {"l", "a", true},
      {"l", "./a/b", true},
      {"l", ".", true},
      {"d/l", "../a", true},
      {"d/e/l", "../../a", true},
      {"d/e/l", ".././../a//b", true},
      {"l", "..", false},
      {"l", "../A.app/a", false},
      {"d/l", "../../a", false},
      {"l", "/etc/passwd", false},
      {"l", "", false},
      // Through another link, "x/.." need not be the folder holding x: only leading ".." count.
      {"l", "x/..", false},
      {"d/l", "a/../../b", false},
  };
  for (const Case& c : cases) {
    // Both arguments are plain text and nothing is created on disk, so the answer cannot depend on
    // whether the target exists.
    EXPECT_EQ(Manifest::linkStaysInside(c.link, c.target), c.inside)
        << c.link << " -> " << c.target;
  }
}

TEST(ManifestTest, ALinkIsCheckedNeverFollowed) {
  // A signed link to a folder outside is refused even though everything it points to is intact;
  // a signed link inside whose target is gone still verifies (nothing is read through it).
  ScratchDir dir;
  const std::string app = dir / "A.app";
  fs::create_directories(app);
  fs::create_symlink("gone", app + "/dangling");
  const TestKey key;
  test::signApp(app, key);
  EXPECT_EQ(failureName(Manifest::verify(app, key.publicBase64())), "ok");

  // The target is the scratch folder that contains the app, so it exists and can be read. The
  // refusal must come from where it lies.
  fs::create_symlink(dir.path(), app + "/out");
  const auto manifest = Manifest::describe(app);
  ASSERT_TRUE(manifest);
  // sign() refuses a link that leaves the folder, so the text from describe() is signed directly.
  // This takes the place of the signature made above, which did not list "out".
  test::writeSignature(app, *manifest, key);
  EXPECT_EQ(failureName(Manifest::verify(app, key.publicBase64())), "link outside");
}

}  // namespace
}  // namespace kavo
