/*
 * Answers HTTP requests like a push service with OAuth tokens: a signed assertion buys an access
 * token, which the send and import endpoints then demand. Requests reach handle() through the
 * callback set on http_, and it reads and changes the same state that the setters and getters use,
 * all under mutex_. A client needs the key file from writeKeyFile first, since that call also
 * fixes the audience its assertion must name. Malformed requests are collected as violations,
 * while refused credentials only get an error answer.
 */
#include "FakeV1Service.h"

#include <jwt.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace notifytest {

namespace {

using Json = nlohmann::ordered_json;
using Answer = FakePushService::Answer;

struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};

// The pointer from BIO_get_mem_data leads into the BIO's own buffer, so the text is copied out and
// the caller may free the BIO afterwards.
std::string BioText(BIO* aBio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(aBio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

KeyPair GenerateKeyPair() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("cannot generate an RSA key");
  KeyPair pair;
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);  // PKCS#8
  PEM_write_bio_PUBKEY(pub, key);
  pair.privatePem = BioText(priv);
  pair.publicPem = BioText(pub);
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return pair;
}

// Returns the first match still percent-encoded: "a=1&b=x%3Ay" with name "b" gives "x%3Ay".
// Including "=" in the match keeps a longer name with the same beginning from matching. A missing
// name and an empty value both give an empty string.
std::string FormValue(const std::string& aBody, const std::string& aName) {
  std::size_t pos = 0;
  while (pos <= aBody.size()) {
    std::size_t end = aBody.find('&', pos);
    if (end == std::string::npos) end = aBody.size();
    const std::string pair = aBody.substr(pos, end - pos);
    if (pair.rfind(aName + "=", 0) == 0) return pair.substr(aName.size() + 1);
    // On the last pair end equals the body size, so pos becomes size + 1 and the loop ends; an
    // empty body takes one pass.
    pos = end + 1;
  }
  return {};
}

Answer JsonAnswer(int aStatus, const Json& aBody) { return Answer{aStatus, aBody.dump()}; }

// Shared by all token refusals, and adds nothing to violations_, so a test can let a token expire
// and still expect an empty list.
Answer Unauthenticated() {
  return JsonAnswer(401, {{"error",
                           {{"code", 401},
                            {"message", "Request had invalid authentication credentials."},
                            {"status", "UNAUTHENTICATED"}}}});
}

}  // namespace

struct FakeV1Service::Keys {
  KeyPair own = GenerateKeyPair();
  KeyPair foreign = GenerateKeyPair();
};

FakeV1Service::FakeV1Service() : keys_(std::make_unique<Keys>()) {
  // The callback captures this, so the object must stay at one address while the handler is set.
  http_.handler([this](const FakePushService::Request& r) { return handle(r); });
}

// Drops the callback that points at this object before its members are destroyed.
FakeV1Service::~FakeV1Service() { http_.handler({}); }

const std::string& FakeV1Service::privateKeyPem() const { return keys_->own.privatePem; }

void FakeV1Service::writeKeyFile(const std::filesystem::path& aPath, unsigned aMode,
                                 bool aForeignKey, const std::string& aTokenUri) {
  {
    // The lock covers only audience_; building and writing the file needs no shared state that
    // changes.
    std::lock_guard lock(mutex_);
    audience_ = aTokenUri.empty() ? tokenUri() : aTokenUri;
  }
  Json key;
  key["type"] = "service_account";
  key["project_id"] = kProject;
  key["private_key_id"] = "k1";
  key["private_key"] = aForeignKey ? keys_->foreign.privatePem : keys_->own.privatePem;
  key["client_email"] = kEmail;
  key["token_uri"] = aTokenUri.empty() ? tokenUri() : aTokenUri;
  // A file left from an earlier call may have a mode such as 0400, which would stop the stream
  // from opening it. Removing a path that does not exist is no error.
  std::filesystem::remove(aPath);
  {
    // The inner scope closes the stream, so the content is written out before the mode changes.
    std::ofstream out(aPath);
    out << key.dump(2);
  }
  ::chmod(aPath.c_str(), aMode);
}

// Affects tokens issued from now on; those already issued keep their stored expiry. With zero a
// token is expired as soon as it is issued.
void FakeV1Service::tokenLifetime(std::chrono::seconds aLifetime) {
  std::lock_guard lock(mutex_);
  lifetime_ = aLifetime;
}

void FakeV1Service::revokeTokens() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

void FakeV1Service::answerFor(const std::string& aToken, Answer aAnswer) {
  std::lock_guard lock(mutex_);
  answers_[aToken] = std::move(aAnswer);
}

void FakeV1Service::refuseAllTokens(bool aOn) {
  std::lock_guard lock(mutex_);
  refuseAll_ = aOn;
}

// Leaves audience_, the keys and issued_ as they are, so key files written earlier stay usable and
// issuedTokens() spans resets.
void FakeV1Service::reset() {
  std::lock_guard lock(mutex_);
  lifetime_ = std::chrono::seconds(3600);
  tokens_.clear();
  answers_.clear();
  messages_.clear();
  violations_.clear();
  tokenRequests_ = 0;
  refuseAll_ = false;
  http_.clear();
}

int FakeV1Service::tokenRequests() const {
  std::lock_guard lock(mutex_);
  return tokenRequests_;
}

// Returns a copy made under the lock, so the caller can walk it while further requests arrive.
std::vector<FakeV1Service::Message> FakeV1Service::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakeV1Service::issuedTokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::vector<std::string> FakeV1Service::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

// Holds mutex_ for the whole request. The mutex is not recursive, so nothing called from here may
// use the public methods that lock it.
std::optional<Answer> FakeV1Service::handle(const FakePushService::Request& r) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const auto violation = [this](const std::string& aWhat) {
    violations_.push_back(aWhat);
    return std::optional<Answer>(
        JsonAnswer(400, {{"error", "invalid_request"}, {"error_description", aWhat}}));
  };

  if (r.target == kTokenPath) {
    // Counted before any check, so refused token requests are included.
    ++tokenRequests_;
    if (r.headers.count("content-type") == 0 ||
        r.headers.at("content-type") != "application/x-www-form-urlencoded") {
      return violation("token request: content type");
    }
    // FormValue does not decode, hence the comparison with the encoded form, where %3A stands for
    // a colon.
    if (FormValue(r.body, "grant_type") !=
        "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer") {
      return violation("token request: grant_type");
    }
    const std::string assertion = FormValue(r.body, "assertion");
    jwt_t* jwt = nullptr;
    const std::string& pub = keys_->own.publicPem;
    if (jwt_decode(&jwt, assertion.c_str(), reinterpret_cast<const unsigned char*>(pub.data()),
                   static_cast<int>(pub.size())) != 0) {
      // The service's own answer to a bad signature; not a fault of the fake's client as such.
      return JsonAnswer(
          400, {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}});
    }
    // Frees the decoded token on each of the returns below.
    std::unique_ptr<jwt_t, void (*)(jwt_t*)> held(jwt, jwt_free);
    // An absent claim reads as an empty string, because building a std::string from a null pointer
    // is undefined.
    const auto claim = [&](const char* aName) {
      const char* value = jwt_get_grant(jwt, aName);
      return value ? std::string(value) : std::string();
    };
    // Claims carry seconds since the epoch and need the wall clock; token expiry uses the steady
    // clock, which clock adjustments do not move.
    const long wallNow = static_cast<long>(std::time(nullptr));
    const long iat = jwt_get_grant_int(jwt, "iat");
    const long exp = jwt_get_grant_int(jwt, "exp");
    if (jwt_get_alg(jwt) != JWT_ALG_RS256) return violation("assertion: alg");
    if (claim("iss") != kEmail) return violation("assertion: iss");
    if (claim("scope") != "https://www.googleapis.com/auth/firebase.messaging") {
      return violation("assertion: scope");
    }
    if (claim("aud") != audience_) return violation("assertion: aud");
    // With wallNow 1000, iat may be 940 to 1060; for iat 1000, exp must be exactly 4600.
    if (iat < wallNow - 60 || iat > wallNow + 60) return violation("assertion: iat");
    if (exp != iat + 3600) return violation("assertion: exp");
    // Static, so the number, and with it each token, stays unique across several instances in one
    // process.
    static std::atomic<int> serial{0};
    const std::string token =
        "ya29.fake-" + std::to_string(++serial) + "-" + std::to_string(std::rand()) + "Zq";
    tokens_[token] = now + lifetime_;
    issued_.push_back(token);
    return JsonAnswer(
        200,
        {{"access_token", token}, {"expires_in", lifetime_.count()}, {"token_type", "Bearer"}});
  }

  if (r.target != kSendPath && r.target != kImportPath) return std::nullopt;
  const auto authorization = r.headers.find("authorization");
  const std::string bearer = authorization == r.headers.end() ? "" : authorization->second;
  // "Bearer " is 7 characters long, so substr(7) is the bare token. Without that prefix the result
  // is end(), the same as for an unknown token.
  const auto live =
      bearer.rfind("Bearer ", 0) == 0 ? tokens_.find(bearer.substr(7)) : tokens_.end();
  // The end() test must come before live->second is read. A token whose expiry equals now is
  // already refused.
  if (refuseAll_ || live == tokens_.end() || live->second <= now) return Unauthenticated();
  if (r.headers.count("content-type") == 0 || r.headers.at("content-type") != "application/json") {
    return violation(r.target + ": content type");
  }
  // With exceptions off, bad JSON yields a discarded value, which the checks below turn into a
  // violation.
  const Json body = Json::parse(r.body, nullptr, false);

  if (r.target == kImportPath) {
    if (r.headers.count("access_token_auth") == 0 || r.headers.at("access_token_auth") != "true") {
      return Unauthenticated();
    }
    // The defaults make a missing field fail: no "application" reads as "", and no "sandbox" reads
    // as true, so the client must send false explicitly. The contains() test also rejects
    // non-objects, on which value() would throw.
    if (body.is_discarded() || !body.contains("apns_tokens") || !body["apns_tokens"].is_array() ||
        body.value("application", "") != "com.Kestrova.Waiter" || body.value("sandbox", true)) {
      return violation("import: body " + r.body);
    }
    Json results = Json::array();
    for (const auto& apns : body["apns_tokens"]) {
      results.push_back({{"apns_token", apns},
                         {"status", "OK"},
                         {"registration_token", "fcm-" + apns.get<std::string>()}});
    }
    return JsonAnswer(200, {{"results", results}});
  }

  // The send endpoint: exactly one message for one token.
  const bool shaped =
      !body.is_discarded() && body.is_object() && body.size() == 1 && body.contains("message") &&
      body["message"].is_object() && body["message"].size() == 2 &&
      body["message"].contains("token") && body["message"]["token"].is_string() &&
      body["message"].contains("notification") && body["message"]["notification"].is_object() &&
      body["message"]["notification"].size() == 2 &&
      body["message"]["notification"].contains("title") &&
      body["message"]["notification"].contains("body");
  if (!shaped) return violation("send: body " + r.body);
  const std::string token = body["message"]["token"];
  // A preset answer returns before the message is stored, so messages_ holds only accepted ones;
  // the preset stays in force for later sends until reset() or a new answerFor().
  if (auto answer = answers_.find(token); answer != answers_.end()) return answer->second;
  messages_.push_back(
      {token, body["message"]["notification"]["title"], body["message"]["notification"]["body"]});
  // The size is taken after the push, so the first accepted message is named ".../messages/1", and
  // numbering restarts after reset().
  return JsonAnswer(
      200, {{"name", "projects/waiter-test/messages/" + std::to_string(messages_.size())}});
}

}  // namespace notifytest
