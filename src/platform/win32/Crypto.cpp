/*
 * Makes an RSA signature with PKCS #1 v1.5 padding over a SHA-256 digest, using the Windows crypto
 * libraries. signRs256() has legacyPrivateBlob() turn the PEM text into a key blob, imports it,
 * hashes the data and signs the digest. The small structs own the library handles and release them
 * on every exit, including a throw. Buffers that held key material are cleared with wipe() once
 * the next form of the key exists.
 */
#include "platform/Crypto.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

namespace platform::crypto {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A CryptDecodeObjectEx result, freed with LocalFree.
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
template <class T>
using Decoded = std::unique_ptr<T, LocalFreer>;

// Returns null when the bytes are not of the given type. decodedSize covers the whole allocated
// block, including the data its structure points to.
template <class T>
Decoded<T> decode(LPCSTR type, const BYTE* der, DWORD size, DWORD& decodedSize) {
  void* out = nullptr;
  if (!::CryptDecodeObjectEx(kEncoding, type, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out,
                             &decodedSize)) {
    return nullptr;
  }
  return Decoded<T>(static_cast<T*>(out));
}

struct Algorithm {
  BCRYPT_ALG_HANDLE value = nullptr;
  // A negative NTSTATUS means failure; it shows only as a null value, which signRs256() checks
  // before use.
  explicit Algorithm(LPCWSTR id) {
    if (::BCryptOpenAlgorithmProvider(&value, id, nullptr, 0) < 0) value = nullptr;
  }
  ~Algorithm() {
    if (value) ::BCryptCloseAlgorithmProvider(value, 0);
  }
};
struct Key {
  BCRYPT_KEY_HANDLE value = nullptr;
  ~Key() {
    if (value) ::BCryptDestroyKey(value);
  }
};
struct Hash {
  BCRYPT_HASH_HANDLE value = nullptr;
  ~Hash() {
    if (value) ::BCryptDestroyHash(value);
  }
};

// The key as Windows' legacy private-key blob: PKCS #8 unwrapped to PKCS #1, then decoded.
std::vector<BYTE> legacyPrivateBlob(const std::string& pem) {
  // The first call only measures; the second fills the buffer and sets size to the bytes written.
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
    throw CryptoError("the key is no RSA private key");
  }
  std::vector<BYTE> der(size);
  ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
  der.resize(size);
  const BYTE* rsa = der.data();
  DWORD rsaSize = static_cast<DWORD>(der.size());
  DWORD infoSize = 0;
  // A failure here is no error yet: the bytes may already be a bare PKCS #1 key, which the second
  // decode takes as they are.
  auto info = decode<CRYPT_PRIVATE_KEY_INFO>(PKCS_PRIVATE_KEY_INFO, der.data(), rsaSize, infoSize);
  if (info) {
    if (std::string(info->Algorithm.pszObjId) != szOID_RSA_RSA) {
      throw CryptoError("the key is no RSA private key");
    }
    rsa = info->PrivateKey.pbData;
    rsaSize = info->PrivateKey.cbData;
  }
  DWORD blobSize = 0;
  auto blob = decode<BYTE>(PKCS_RSA_PRIVATE_KEY, rsa, rsaSize, blobSize);
  // Wiped only after the second decode, because rsa may point into this memory, and before the
  // check for a null blob, so that a failed decode clears it too.
  if (info) wipe(info->PrivateKey.pbData, info->PrivateKey.cbData);
  wipe(der.data(), der.size());
  if (!blob) throw CryptoError("the key is no RSA private key");
  std::vector<BYTE> out(blob.get(), blob.get() + blobSize);
  wipe(blob.get(), blobSize);
  return out;
}

}  // namespace

std::string signRs256(const std::string& pemPrivateKey, std::string_view data) {
  std::vector<BYTE> blob = legacyPrivateBlob(pemPrivateKey);
  Algorithm rsa(BCRYPT_RSA_ALGORITHM);
  // Declared after the provider, so the key is destroyed before the provider closes; the hash
  // below follows the same order.
  Key key;
  // The -1 for a provider that did not open is negative like a failed status, so one check covers
  // both, after the blob is wiped.
  const NTSTATUS imported =
      rsa.value ? ::BCryptImportKeyPair(rsa.value, nullptr, LEGACY_RSAPRIVATE_BLOB, &key.value,
                                        blob.data(), static_cast<ULONG>(blob.size()), 0)
                : -1;
  wipe(blob.data(), blob.size());
  if (imported < 0) throw CryptoError("the key is no RSA private key");

  Algorithm sha(BCRYPT_SHA256_ALGORITHM);
  Hash hash;
  BYTE digest[32];
  if (!sha.value || ::BCryptCreateHash(sha.value, &hash.value, nullptr, 0, nullptr, 0, 0) < 0 ||
      ::BCryptHashData(hash.value, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       static_cast<ULONG>(data.size()), 0) < 0 ||
      ::BCryptFinishHash(hash.value, digest, sizeof digest, 0) < 0) {
    throw CryptoError("the key cannot sign");
  }
  // Names the hash because this padding writes its identifier into the signed block beside the
  // digest.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  ULONG length = 0;
  // Without an output buffer the call only reports the length, for example 256 bytes for a
  // 2048-bit key.
  if (::BCryptSignHash(key.value, &padding, digest, sizeof digest, nullptr, 0, &length,
                       BCRYPT_PAD_PKCS1) < 0) {
    throw CryptoError("the key cannot sign");
  }
  std::string signature(length, '\0');
  if (::BCryptSignHash(key.value, &padding, digest, sizeof digest,
                       reinterpret_cast<PUCHAR>(signature.data()), length, &length,
                       BCRYPT_PAD_PKCS1) < 0) {
    throw CryptoError("the key cannot sign");
  }
  signature.resize(length);
  return signature;
}

// Unlike a plain memset, SecureZeroMemory is not dropped by the optimizer when the memory is not
// read again.
void wipe(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

}  // namespace platform::crypto
