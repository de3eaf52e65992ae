/*
 * Turns a service account key file into a signed JWT and keeps the access token obtained with it.
 * LoadServiceAccountKey fills the key, MakeTokenAssertion signs the claims with it,
 * TokenRequestBody puts the assertion into a form body, and ParseTokenAnswer reads the reply that
 * TAccessToken::Set then stores. Sending the request is left to the caller. The parsed copies of
 * the private key and the access token are wiped once they have been copied out.
 */
#include "notify/PushServiceAccount.h"

#include <curl/curl.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace {

using Json = nlohmann::json;

// The file's contents; a key that others may read is refused (platform/Files.h).
std::string ReadPrivateFile(const std::string& aPath) {
  // Converted so that an unreadable key file reaches the caller as the same type as a missing
  // field.
  try {
    return platform::files::readPrivateFile(aPath, "the service account key file " + aPath);
  } catch (const platform::files::FileError& e) {
    throw TPushError(e.what());
  }
}

// Base64URL without padding, as a token's three parts are written.
std::string Base64Url(std::string_view aBytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four digits for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8, of
  // which 6 are used because there is no padding.
  out.reserve((aBytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < aBytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or above from being sign-extended over its neighbours' bits.
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 |
                       static_cast<unsigned char>(aBytes[i + 1]) << 8 |
                       static_cast<unsigned char>(aBytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < aBytes.size()) {
    // One left-over byte gives two digits and two give three: "M" becomes "TQ", "Ma" becomes
    // "TWE".
    const bool two = i + 1 < aBytes.size();
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(aBytes[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    if (two) out += kDigits[(v >> 6) & 63];
  }
  return out;
}

// A member that is missing, not a string or empty counts as absent: an error when required,
// otherwise an empty result.
std::string Field(const Json& aKey, const char* aName, const std::string& aPath, bool aRequired) {
  auto found = aKey.find(aName);
  if (found == aKey.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    if (!aRequired) return {};
    throw TPushError("the service account key file " + aPath + " has no \"" + aName + "\"");
  }
  return found->get<std::string>();
}

// Overwrites the characters first, since clear() alone need not touch them.
void Wipe(std::string& aSecret) {
  if (!aSecret.empty()) platform::crypto::wipe(aSecret.data(), aSecret.size());
  aSecret.clear();
}

}  // namespace

TServiceAccountKey::~TServiceAccountKey() { Wipe(privateKey); }

TServiceAccountKey LoadServiceAccountKey(const std::string& aPath) {
  if (aPath.empty()) throw TPushError("the setting PushServiceAccountFile is not configured");
  std::string text = ReadPrivateFile(aPath);
  // Without exceptions: a parse error's message quotes the text around the fault, and that text
  // may be the private key.
  Json key = Json::parse(text, nullptr, false);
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
    // The field that failed may come after the private key, as token_uri does, so the parsed copy
    // is wiped on this path too; result's destructor wipes the other one.
    if (auto found = key.find("private_key"); found != key.end() && found->is_string()) {
      Wipe(found->get_ref<std::string&>());
    }
    throw;
  }
  // Field has already proved this member to be a string, so get_ref cannot throw here.
  Wipe(key["private_key"].get_ref<std::string&>());
  return result;
}

std::string MakeTokenAssertion(const TServiceAccountKey& aKey, const std::string& aAudience,
                               std::chrono::system_clock::time_point aNow) {
  const long long iat =
      std::chrono::duration_cast<std::chrono::seconds>(aNow.time_since_epoch()).count();
  // Both objects with their keys in sorted order and without blanks, as the token service has
  // always been sent them.
  Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!aKey.privateKeyId.empty()) header["kid"] = aKey.privateKeyId;
  const Json claims = {{"iss", aKey.clientEmail}, {"scope", kPushScope}, {"aud", aAudience},
                       {"iat", iat},              {"exp", iat + 3600}};
  // The signature covers both encoded parts and the dot exactly as sent, so this text must not be
  // rebuilt after signing.
  const std::string signingInput = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  std::string signature;
  try {
    signature = platform::crypto::signRs256(aKey.privateKey, signingInput);
  } catch (const platform::crypto::CryptoError&) {
    throw TPushError("the private key of the service account cannot sign (RS256)");
  }
  return signingInput + "." + Base64Url(signature);
}

std::string TokenRequestBody(const std::string& aAssertion) {
  std::string body = "grant_type=";
  // Length 0 makes curl measure the string itself; the colons come out as %3A. The result is
  // curl's memory and goes back through curl_free.
  char* grant = curl_easy_escape(nullptr, kJwtBearerGrant, 0);
  if (!grant) throw TPushError("out of memory while building the token request");
  body += grant;
  curl_free(grant);
  // The assertion is Base64URL in three parts: nothing in it needs escaping in a form body.
  body += "&assertion=" + aAssertion;
  return body;
}

TTokenAnswer ParseTokenAnswer(const std::string& aBody) {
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
  // A fractional lifetime is cut to whole seconds: 3599.9 gives 3599.
  result.expiresIn = std::chrono::seconds(expires->get<long long>());
  Wipe(token->get_ref<std::string&>());
  return result;
}

bool TAccessToken::Usable(Clock::time_point aNow) const {
  return !fValue.empty() && aNow < fRenewAt;
}

void TAccessToken::Set(const TTokenAnswer& aAnswer, Clock::time_point aObtained) {
  // Wiped before the assignment, because a longer token may make the string free its old buffer
  // with the characters still in it.
  Clear();
  fValue = aAnswer.accessToken;
  // Renewed a few minutes early, so that a message never goes out with a token about to lapse.
  const auto lifetime = std::chrono::duration_cast<Clock::duration>(aAnswer.expiresIn);
  // For 3600 seconds the margin is 300 and renewal is due after 3300; for 600 seconds it is a
  // quarter, 150, and renewal is due after 450.
  const auto margin = std::min<Clock::duration>(std::chrono::minutes(5), lifetime / 4);
  fRenewAt = aObtained + lifetime - margin;
}

void TAccessToken::Clear() {
  Wipe(fValue);
  fRenewAt = {};
}
