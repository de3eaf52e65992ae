#pragma once
// The few cryptographic operations of the push service account: an RS256 signature (RSASSA-PKCS1
// v1.5 with SHA-256) made with the account's PEM private key, and the wiping of secrets. OpenSSL
// here, Windows' CNG on Windows. Thread-safe; the key text is never logged or put in an error.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::crypto {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The raw signature of `data`. Throws CryptoError when the key is no RSA private key in PEM
// (PKCS #8 "PRIVATE KEY" or PKCS #1 "RSA PRIVATE KEY") or the signing fails.
std::string signRs256(const std::string& pemPrivateKey, std::string_view data);

// Overwrites `size` bytes with zeros in a way the compiler does not drop.
void wipe(void* data, std::size_t size);

}  // namespace platform::crypto
