// The maker's word on a published update image, checked before a single byte of the image is
// unpacked: the feed entry carries the Ed25519 signature of a short statement that names the
// version and the image's exact size and SHA-256. The release tool signs the statement with the
// maker's private key; the installer checks it with the key the build trusts (the same key as the
// signed manifest's, updater/manifest.h). Stateless; safe from any thread.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo::ImageSignature {

// The statement about an image: "kavo-dash-image\n" + version + "\n" + size in decimal + "\n" +
// SHA-256 in lower-case hex + "\n".
std::string statement(std::string_view version, int64_t size, std::string_view sha256Hex);

// The signature of `statement` by `privateKey`, as base64 of its 64 bytes; nothing when signing
// fails or the key is not an Ed25519 key.
std::optional<std::string> sign(std::string_view statement, EVP_PKEY* privateKey);

// Whether `signatureBase64` (base64 of 64 bytes, nothing else around it) is the signature of
// `statement` under the key `publicKeyBase64`. Any other form, an empty or unusable key included,
// gives false.
bool valid(std::string_view statement, std::string_view signatureBase64,
           std::string_view publicKeyBase64);

}  // namespace kavo::ImageSignature
