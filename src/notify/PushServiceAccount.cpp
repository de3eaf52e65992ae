/*
 * Covers the steps from a service account key file to a usable access token, except for sending
 * the request. LoadServiceAccountKey reads the key, MakeTokenAssertion signs a short-lived claim
 * with it, TokenRequestBody wraps that claim in a form body, and ParseTokenAnswer reads the reply,
 * which TAccessToken::Set stores with a renewal time. Failures are thrown as TPushError with texts
 * that leave out the secret values. TAccessToken takes no lock here, so its callers must serialise
 * access.
 */
#include "notify/PushServiceAccount.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <jwt.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// The mask removes the file type bits: a regular file's 0100640 is shown as "0640".
std::string ModeText(mode_t aMode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(aMode & 07777));
  return text;
}

// The file's contents, read through the descriptor whose mode was checked.
std::string ReadPrivateFile(const std::string& aPath) {
  const std::string what = "the service account key file " + aPath;
  // O_CLOEXEC keeps a program started meanwhile from inheriting the open key file.
  int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TPushError("cannot open " + what + ": " + std::strerror(errno));
  // Closes the descriptor on the normal return and on each throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw TPushError("cannot read " + what + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw TPushError(what + " is not a regular file");
  // One group or other bit is enough to refuse the file, even execute alone: 0600 and 0400 pass,
  // 0640 and 0601 do not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw TPushError(what + " may be read by others (mode " + ModeText(st.st_mode) +
                     "); it must have mode 0600 or stricter");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it got any data, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TPushError("cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The buffer still holds the last part of the key file on the stack.
  OPENSSL_cleanse(buffer, sizeof buffer);
  return text;
}

// A field that is absent, not a string or empty counts as missing: a required one throws, an
// optional one gives an empty string. The error names the field and the file, not a value.
std::string Field(const Json& aKey, const char* aName, const std::string& aPath, bool aRequired) {
  auto found = aKey.find(aName);
  if (found == aKey.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    if (!aRequired) return {};
    throw TPushError("the service account key file " + aPath + " has no \"" + aName + "\"");
  }
  return found->get<std::string>();
}

// clear() alone would leave the bytes in memory, and a plain memset could be optimised away;
// OPENSSL_cleanse is made not to be.
void Wipe(std::string& aSecret) {
  if (!aSecret.empty()) OPENSSL_cleanse(aSecret.data(), aSecret.size());
  aSecret.clear();
}

struct JwtFree {
  void operator()(jwt_t* aJwt) const { jwt_free(aJwt); }
};

}  // namespace

TServiceAccountKey::~TServiceAccountKey() { Wipe(privateKey); }

TServiceAccountKey LoadServiceAccountKey(const std::string& aPath) {
  if (aPath.empty()) throw TPushError("the setting PushServiceAccountFile is not configured");
  std::string text = ReadPrivateFile(aPath);
  // Without exceptions: a parse error's message quotes the text around the fault, and that text
  // may be the private key.
  Json key = Json::parse(text, nullptr, false);
  // The parsed JSON holds its own copy, so the raw text can be wiped before the first check that
  // may throw.
  Wipe(text);
  if (key.is_discarded() || !key.is_object()) {
    throw TPushError("the service account key file " + aPath + " is not a JSON object");
  }
  TServiceAccountKey result;
  try {
    result.projectId = Field(key, "project_id", aPath, true);
    result.clientEmail = Field(key, "client_email", aPath, true);
    result.privateKeyId = Field(key, "private_key_id", aPath, false);
    result.privateKey = Field(key, "private_key", aPath, true);
    result.tokenUri = Field(key, "token_uri", aPath, true);
  } catch (...) {
    // The JSON still holds the private key when another field is missing, so it is wiped before
    // the error goes on. The type test is needed because private_key itself may be the field at
    // fault.
    if (auto found = key.find("private_key"); found != key.end() && found->is_string()) {
      Wipe(found->get_ref<std::string&>());
    }
    throw;
  }
  // Field has already proved this to be a non-empty string, so the lookup adds no member and
  // get_ref cannot throw.
  Wipe(key["private_key"].get_ref<std::string&>());
  return result;
}

std::string MakeTokenAssertion(const TServiceAccountKey& aKey, const std::string& aAudience,
                               std::chrono::system_clock::time_point aNow) {
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) throw TPushError("cannot create the token assertion");
  std::unique_ptr<jwt_t, JwtFree> jwt(raw);
  // JWT times are whole seconds since the epoch. The claim lasts an hour: issued at 1700000000, it
  // expires at 1700003600.
  const long iat = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(aNow.time_since_epoch()).count());
  // The chain stops at the first call that fails. The "kid" header is added only when the key file
  // gave an id, since that field is optional.
  if (jwt_add_grant(jwt.get(), "iss", aKey.clientEmail.c_str()) != 0 ||
      jwt_add_grant(jwt.get(), "scope", kPushScope) != 0 ||
      jwt_add_grant(jwt.get(), "aud", aAudience.c_str()) != 0 ||
      jwt_add_grant_int(jwt.get(), "iat", iat) != 0 ||
      jwt_add_grant_int(jwt.get(), "exp", iat + 3600) != 0 ||
      (!aKey.privateKeyId.empty() &&
       jwt_add_header(jwt.get(), "kid", aKey.privateKeyId.c_str()) != 0)) {
    throw TPushError("cannot fill the token assertion");
  }
  if (jwt_set_alg(jwt.get(), JWT_ALG_RS256,
                  reinterpret_cast<const unsigned char*>(aKey.privateKey.data()),
                  static_cast<int>(aKey.privateKey.size())) != 0) {
    throw TPushError("the private key of the service account cannot sign (RS256)");
  }
  // The signature is computed here, so a key text that is not a valid RSA key shows up as a null
  // result at this point.
  char* encoded = jwt_encode_str(jwt.get());
  if (!encoded) {
    throw TPushError("the private key of the service account cannot sign (RS256)");
  }
  std::string assertion(encoded);
  // libjwt allocates the string with malloc, so it is released with free once copied.
  std::free(encoded);
  return assertion;
}

std::string TokenRequestBody(const std::string& aAssertion) {
  std::string body = "grant_type=";
  // Length 0 makes curl measure the string itself. Escaping is needed in a form body, where a
  // colon becomes %3A; the result belongs to curl and goes back through curl_free.
  char* grant = curl_easy_escape(nullptr, kJwtBearerGrant, 0);
  if (!grant) throw TPushError("out of memory while building the token request");
  body += grant;
  curl_free(grant);
  // The assertion is Base64URL in three parts: nothing in it needs escaping in a form body.
  body += "&assertion=" + aAssertion;
  return body;
}

TTokenAnswer ParseTokenAnswer(const std::string& aBody) {
  // Parsed without exceptions for the same reason as the key file: an error text could quote the
  // access token.
  Json answer = Json::parse(aBody, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    throw TPushError("the token answer is not a JSON object");
  }
  auto token = answer.find("access_token");
  if (token == answer.end() || !token->is_string() ||
      token->get_ref<const std::string&>().empty()) {
    throw TPushError("the token answer has no \"access_token\"");
  }
  auto expires = answer.find("expires_in");
  if (expires == answer.end() || !expires->is_number() || expires->get<double>() <= 0) {
    throw TPushError("the token answer has no positive \"expires_in\"");
  }
  TTokenAnswer result;
  result.accessToken = token->get<std::string>();
  // A fractional lifetime is cut to whole seconds: 3599.5 becomes 3599.
  result.expiresIn = std::chrono::seconds(expires->get<long long>());
  // Wipes the JSON's copy; the token now lives on in the result.
  Wipe(token->get_ref<std::string&>());
  return result;
}

// False from the moment fRenewAt is reached, and false for a token never set or cleared.
bool TAccessToken::Usable(Clock::time_point aNow) const {
  return !fValue.empty() && aNow < fRenewAt;
}

void TAccessToken::Set(const TTokenAnswer& aAnswer, Clock::time_point aObtained) {
  // Wipes the old token before the new one replaces it.
  Clear();
  fValue = aAnswer.accessToken;
  // Renewed a few minutes early, so that a message never goes out with a token about to lapse.
  const auto lifetime = std::chrono::duration_cast<Clock::duration>(aAnswer.expiresIn);
  // The quarter keeps short lifetimes usable. For 3600 s the margin is min(300, 900) = 300 s, so
  // renewal is due after 3300 s; for 600 s it is 150 s, due after 450 s.
  const auto margin = std::min<Clock::duration>(std::chrono::minutes(5), lifetime / 4);
  fRenewAt = aObtained + lifetime - margin;
}

void TAccessToken::Clear() {
  Wipe(fValue);
  fRenewAt = {};
}
