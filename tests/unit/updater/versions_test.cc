#include "updater/versions.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "util/system.h"

namespace kavo {
namespace {

using Versions::Triple;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct ParseCase {
  const char* text;
  Triple expected;
};

TEST(VersionsTest, ParseTable) {
  const ParseCase cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v2.4", {2, 4, 0}},
      {"1.2.3.4", {1, 2, 3}},  // only three pieces count
      {"1.0b2", {1, 2, 0}},    // letters inside a piece are dropped, digits joined
      {"", {0, 0, 0}},
      {" v1.2 ", {1, 2, 0}},
      {"vv1.2", {1, 2, 0}},
      {"V3", {3, 0, 0}},    // an upper-case V is just a non-digit
      {"1..2", {1, 0, 2}},  // empty pieces keep their place
      {".", {0, 0, 0}},
      {"1.2.", {1, 2, 0}},
      {"-1.+2", {1, 2, 0}},  // signs are non-digits
      {"007.0010", {7, 10, 0}},
      {"99999999999999999999", {0, 0, 0}},  // twenty nines do not fit
      {"9223372036854775807.9223372036854775808", {kMax, 0, 0}},
      {"00000000000000000000000000001", {1, 0, 0}},  // leading zeros are not an overflow
      {"1.\xD9\xA3.2", {1, 0, 2}},                   // ARABIC-INDIC DIGIT THREE is no digit
      {"\xC2\xA0\xE2\x80\x83v1.2\xE3\x80\x80\n", {1, 2, 0}},  // Unicode blanks trimmed
      {"\xFF"
       "1.2",
       {1, 2, 0}},  // a stray invalid byte is just another non-digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Versions::parse(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

struct NewerCase {
  Triple a;
  Triple b;
  bool newer;
};

TEST(VersionsTest, NewerTable) {
  const NewerCase cases[] = {
      {Versions::parse("0.1.1"), Versions::parse("0.1.0"), true},
      {{0, 10, 0}, {0, 9, 9}, true},  // numeric, not text order
      {{0, 1, 0}, {0, 1, 0}, false},
      {Versions::parse("0.0.9"), {0, 1, 0}, false},
      {Versions::parse("1.0"), {0, 9, 9}, true},
      {{2, 0, 0}, {1, 99, 99}, true},  // major decides first
      {{1, 2, 3}, {1, 2, 4}, false},
      {{kMax, 0, 0}, {kMax - 1, kMax, kMax}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Versions::isNewer(c.a, c.b), c.newer)
        << c.a[0] << "." << c.a[1] << "." << c.a[2] << " vs " << c.b[0] << "." << c.b[1] << "."
        << c.b[2];
    if (c.newer) {
      EXPECT_FALSE(Versions::isNewer(c.b, c.a));
    }
  }
}

// Each test gets a fresh folder in the temporary directory, removed afterwards.
class Sha256Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::joinPath(sys::tempDir(), "kavo-sha256-test-" + sys::newUuid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = sys::joinPath(dir_, name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string oneShotDigest(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, "%02x", md[i]);
      hex += pair;
    }
    return hex;
  }

  std::string dir_;
};

TEST_F(Sha256Test, KnownVectors) {
  // FIPS 180-2, appendix B.1, and the digest of nothing at all.
  EXPECT_EQ(Versions::sha256(write("abc.txt", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Versions::sha256(write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256Test, ChunkBoundariesMatchOneShotDigest) {
  // Three full 1 MiB reads and a 7-byte tail; exactly one chunk; one byte either side of it.
  for (size_t size :
       {size_t{3145735}, size_t{1} << 20, (size_t{1} << 20) - 1, (size_t{1} << 20) + 1}) {
    std::string bytes(size, 'a');
    for (size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>(i * 31);
    const auto digest = Versions::sha256(write("big.bin", bytes));
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_EQ(*digest, oneShotDigest(bytes)) << size;
  }
}

TEST_F(Sha256Test, UnreadableFilesGiveAReadableError) {
  const std::string missing = sys::joinPath(dir_, "missing.dmg");
  std::string error;
  EXPECT_FALSE(Versions::sha256(missing, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;

  // A folder opens but cannot be read.
  error.clear();
  EXPECT_FALSE(Versions::sha256(dir_, &error));
  EXPECT_FALSE(error.empty());

  // Without a place for the error the answer is still just nothing.
  EXPECT_FALSE(Versions::sha256(missing));
}

}  // namespace
}  // namespace kavo
