/*
 * Joins an image's version, size and digest into one text and signs it or checks a signature over
 * it; signer and checker need byte-identical text.
 */
#include "updater/image_signature.h"

#include "updater/ed25519.h"

namespace kavo::ImageSignature {
std::string statement(std::string_view version, int64_t size, std::string_view sha256Hex) {
  std::string text = "kavo-dash-image\n";
  text += version;
  // Without this break, version 1.2 with size 34 and version 1.23 with size 4 would both read
  // 1.234.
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
  return Ed25519::toBase64(*signature);
}

bool valid(std::string_view statement, std::string_view signatureBase64,
           std::string_view publicKeyBase64) {
  const auto signature = Ed25519::fromBase64(signatureBase64, Ed25519::kSignatureSize);
  const auto rawKey = Ed25519::decodeKey(publicKeyBase64);
  // Either decoded value may be empty, so both are tested before being dereferenced.
  return signature && rawKey && Ed25519::valid(*rawKey, statement, *signature);
}

}  // namespace kavo::ImageSignature
