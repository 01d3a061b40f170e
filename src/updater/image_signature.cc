#include "updater/image_signature.h"

#include <openssl/evp.h>

#include "updater/ed25519.h"

namespace kavo::ImageSignature {
namespace {

// 64 bytes are 88 base64 characters, the last two padding.
constexpr size_t kTextSize = ((Ed25519::kSignatureSize + 2) / 3) * 4;

}  // namespace

std::string statement(std::string_view version, int64_t size, std::string_view sha256Hex) {
  std::string text = "kavo-dash-image\n";
  text += version;
  text += '\n';
  text += std::to_string(size);
  text += '\n';
  text += sha256Hex;
  text += '\n';
  return text;
}

std::optional<std::string> sign(std::string_view statement, EVP_PKEY* privateKey) {
  const std::optional<std::string> signature = Ed25519::sign(statement, privateKey);
  if (!signature) return std::nullopt;
  unsigned char text[kTextSize + 1] = {};
  const int n = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(signature->data()),
                                static_cast<int>(signature->size()));
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

bool valid(std::string_view statement, std::string_view signatureBase64,
           std::string_view publicKeyBase64) {
  if (signatureBase64.size() != kTextSize || !signatureBase64.ends_with("==") ||
      signatureBase64[kTextSize - 3] == '=') {
    return false;
  }
  const auto rawKey = Ed25519::decodeKey(publicKeyBase64);
  if (!rawKey) return false;
  unsigned char raw[kTextSize / 4 * 3];
  if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(signatureBase64.data()),
                      static_cast<int>(kTextSize)) != static_cast<int>(sizeof raw)) {
    return false;
  }
  return Ed25519::valid(
      *rawKey, statement,
      std::string_view(reinterpret_cast<const char*>(raw), Ed25519::kSignatureSize));
}

}  // namespace kavo::ImageSignature
