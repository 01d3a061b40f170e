// The Ed25519 signatures of the update path, over OpenSSL: the signed manifest of an application
// folder and the signed statement about an update image both use these, with the one key the
// build trusts (base64 of its 32 raw bytes). Stateless; safe from any thread.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavo::Ed25519 {

inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kKeySize = 32;

// `bytes` written as base64 (RFC 4648, with padding).
std::string toBase64(std::string_view bytes);
// The `size` bytes that `text` writes as base64, in exactly the form toBase64 gives for that many
// bytes (length and padding); nothing for any other text.
std::optional<std::string> fromBase64(std::string_view text, size_t size);

// The 32 raw bytes of a public key written as base64 (44 characters, the last one padding);
// nothing for any other text.
std::optional<std::string> decodeKey(std::string_view base64);

// Whether `signature` (64 raw bytes) is the signature of `message` under the raw key `rawKey`.
bool valid(const std::string& rawKey, std::string_view message, std::string_view signature);

// The raw signature of `message` by `privateKey` (kSignatureSize bytes); nothing when signing fails
// or the key is not an Ed25519 key.
std::optional<std::string> sign(std::string_view message, EVP_PKEY* privateKey);

}  // namespace kavo::Ed25519
