#pragma once
// The push service's service account: its key file, the signed assertion that is exchanged for an
// access token, and the rules by which an access token is kept and renewed.
//
// LoadServiceAccountKey reads the key file (JSON with "project_id", "client_email",
// "private_key", "token_uri"; "private_key_id" when present). The file must not be readable by
// anyone but its owner (no group or other permission bits: mode 0600 or stricter); otherwise, and
// when it cannot be read, is not JSON or lacks a field, it throws TPushError naming the file (and
// the field), never quoting its contents.
//
// MakeTokenAssertion signs, with RS256 and the key's private key, the claims "iss" (the client
// email), "scope" (kPushScope), "aud" (the token endpoint the assertion is sent to), "iat" (now)
// and "exp" (an hour later). ParseTokenAnswer reads the token endpoint's answer
// ({"access_token", "expires_in"}). Both throw TPushError without the secret in the message.
//
// TAccessToken holds one access token with its expiry; it counts as usable until a few minutes
// before it expires (five, or a quarter of its lifetime when that is shorter).
//
// Thread-safety: the functions are thread-safe; a TAccessToken is used under its owner's lock.

#include <chrono>
#include <string>

#include "notify/PushError.h"

inline constexpr const char* kPushScope = "https://www.googleapis.com/auth/firebase.messaging";
inline constexpr const char* kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

struct TServiceAccountKey {
  std::string projectId;
  std::string clientEmail;
  std::string privateKeyId;  // may be empty
  std::string privateKey;    // PEM; secret
  std::string tokenUri;
  ~TServiceAccountKey();  // wipes the private key
};

TServiceAccountKey LoadServiceAccountKey(const std::string& aPath);

std::string MakeTokenAssertion(const TServiceAccountKey& aKey, const std::string& aAudience,
                               std::chrono::system_clock::time_point aNow);

// The form body of the token request for an assertion.
std::string TokenRequestBody(const std::string& aAssertion);

struct TTokenAnswer {
  std::string accessToken;  // secret
  std::chrono::seconds expiresIn{0};
};
TTokenAnswer ParseTokenAnswer(const std::string& aBody);

class TAccessToken {
 public:
  using Clock = std::chrono::steady_clock;

  bool Usable(Clock::time_point aNow) const;
  const std::string& Value() const { return fValue; }
  void Set(const TTokenAnswer& aAnswer, Clock::time_point aObtained);
  void Clear();

 private:
  std::string fValue;  // secret
  Clock::time_point fRenewAt{};
};
