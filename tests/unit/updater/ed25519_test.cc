#include "updater/ed25519.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavo {
namespace {

// Keys and signatures are read only in the exact form that is written for their size: a key or a
// signature that differs in length, padding or alphabet is no key and no signature.
TEST(Ed25519Test, Base64IsReadOnlyInTheFormWrittenForItsSize) {
  for (const size_t size :
       {size_t{1}, size_t{2}, size_t{3}, Ed25519::kKeySize, Ed25519::kSignatureSize}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0xF0 + i * 7);
    const std::string text = Ed25519::toBase64(bytes);
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4) << size;
    EXPECT_EQ(Ed25519::fromBase64(text, size), bytes) << size;
  }
  const std::string key = Ed25519::toBase64(std::string(Ed25519::kKeySize, 'k'));  // one "="
  const std::string signature = Ed25519::toBase64(std::string(Ed25519::kSignatureSize, 's'));
  ASSERT_EQ(key.back(), '=');
  ASSERT_EQ(signature.substr(signature.size() - 2), "==");
  const struct {
    const char* what;
    std::string text;
    size_t size;
  } refused[] = {
      {"a key's text for a signature", key, Ed25519::kSignatureSize},
      {"a signature's text for a key", signature, Ed25519::kKeySize},
      {"padding missing", key.substr(0, key.size() - 1), Ed25519::kKeySize},
      {"one padding too many", key.substr(0, key.size() - 2) + "==", Ed25519::kKeySize},
      {"one padding too few",
       signature.substr(0, signature.size() - 2) + "A=", Ed25519::kSignatureSize},
      {"not the alphabet", std::string(key.size() - 1, '*') + "=", Ed25519::kKeySize},
      {"empty", "", Ed25519::kKeySize},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Ed25519::fromBase64(c.text, c.size), std::nullopt) << c.what;
  }
  EXPECT_EQ(Ed25519::decodeKey(key), std::string(Ed25519::kKeySize, 'k'));
}

}  // namespace
}  // namespace kavo
