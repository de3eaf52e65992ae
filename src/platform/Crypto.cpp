/*
 * Signs data with an RSA key given as PEM text, which goes through a memory BIO into a parsed key
 * and then a digest context; each OpenSSL object sits in a unique_ptr, so a throw at any step
 * frees those made before it.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace platform::crypto {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string signRs256(const std::string& pemPrivateKey, std::string_view data) {
  // The BIO reads the string's own bytes without copying them, so the PEM text must outlive it.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pemPrivateKey.data(), static_cast<int>(pemPrivateKey.size())));
  if (!bio) throw CryptoError("out of memory");
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // An EC key would parse too, and would then give an ECDSA signature instead of RS256.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    throw CryptoError("the key is no RSA private key");
  }
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // With a null buffer, EVP_DigestSign only reports the room needed: 256 bytes for a 2048-bit key.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()) != 1) {
    throw CryptoError("the key cannot sign");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, data.size()) != 1) {
    throw CryptoError("the key cannot sign");
  }
  // The second call sets the length really written, which may be below the reported maximum.
  signature.resize(length);
  return signature;
}

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace platform::crypto
