#include "updater/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "util/sha256.h"

namespace kavo::Ed25519 {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

std::string toBase64(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock ends it with a NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::optional<std::string> fromBase64(std::string_view text, size_t size) {
  const size_t length = (size + 2) / 3 * 4;
  const size_t padding = (3 - size % 3) % 3;
  if (text.size() != length) return std::nullopt;
  if (length == 0) return std::string();
  for (size_t i = 0; i < padding; ++i) {
    if (text[length - 1 - i] != '=') return std::nullopt;
  }
  if (text[length - 1 - padding] == '=') return std::nullopt;
  // EVP_DecodeBlock gives three bytes per four characters, the padding's zero bytes included.
  std::string bytes(length / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(length)) != static_cast<int>(bytes.size())) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::optional<std::string> decodeKey(std::string_view base64) {
  return fromBase64(base64, kKeySize);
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
