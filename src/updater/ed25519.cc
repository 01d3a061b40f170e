#include "updater/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "util/sha256.h"

namespace kavo::Ed25519 {
namespace {

constexpr size_t kKeySize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

std::optional<std::string> decodeKey(std::string_view base64) {
  // 32 bytes are 44 base64 characters, the last one padding.
  if (base64.size() != 44 || base64[43] != '=' || base64[42] == '=') return std::nullopt;
  unsigned char out[33];
  if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(base64.data()), 44) != 33) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), kKeySize);
}

bool valid(const std::string& rawKey, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
      rawKey.size()));
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> sign(std::string_view message, EVP_PKEY* privateKey) {
  std::string signature(kSignatureSize + 1, '\0');
  size_t length = signature.size();
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (privateKey == nullptr || EVP_PKEY_get_id(privateKey) != EVP_PKEY_ED25519 || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, privateKey) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  if (length != kSignatureSize) return std::nullopt;
  signature.resize(length);
  return signature;
}

}  // namespace kavo::Ed25519
