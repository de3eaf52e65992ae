#pragma once
// A fake of the push service's current API on loopback, on top of FakePushService: it holds a
// generated RSA key pair and writes a service account key file with the private key.
//
//   POST /token          verifies the assertion: RS256 signature with the public key, "iss",
//                        "scope", "aud", "iat" near now, "exp" an hour after "iat"; then hands out
//                        an access token living tokenLifetime (answers 400 invalid_grant else)
//   POST kSendPath       wants a live access token (401 else) and a body of exactly
//                        {"message":{"token","notification":{"title","body"}}}; answers 200 or
//                        the answer set for the message's token
//   POST kImportPath     wants a live access token and "access_token_auth: true" (401 else);
//                        converts each APNs token X into "fcm-X"
//
// Whatever a request got wrong is kept in violations(). Thread-safe.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"

namespace notifytest {

class FakeV1Service {
 public:
  static constexpr const char* kProject = "waiter-test";
  static constexpr const char* kEmail = "pos@waiter-test.iam.gserviceaccount.com";
  static constexpr const char* kTokenPath = "/token";
  static constexpr const char* kSendPath = "/v1/projects/waiter-test/messages:send";
  static constexpr const char* kImportPath = "/iid/v1:batchImport";

  struct Message {
    std::string token, title, body;
    bool operator==(const Message&) const = default;
    friend std::ostream& operator<<(std::ostream& aOut, const Message& aMessage) {
      return aOut << aMessage.token << "|" << aMessage.title << "|" << aMessage.body;
    }
  };

  FakeV1Service();
  ~FakeV1Service();

  FakePushService& http() { return http_; }
  std::string url(const std::string& path) const { return http_.url(path); }
  // The token URI written into key files.
  std::string tokenUri() const { return url(kTokenPath); }

  // Writes a key file with the given mode; with aForeignKey, another key pair's private key (its
  // assertions fail the signature check). Its "token_uri" (default tokenUri()) is the audience the
  // token endpoint wants from then on.
  void writeKeyFile(const std::filesystem::path& aPath, unsigned aMode, bool aForeignKey = false,
                    const std::string& aTokenUri = "");
  const std::string& privateKeyPem() const;

  void tokenLifetime(std::chrono::seconds aLifetime);
  // Every access token handed out so far stops being accepted.
  void revokeTokens();
  // The send endpoint answers this for a message to aToken.
  void answerFor(const std::string& aToken, FakePushService::Answer aAnswer);
  // Every request with a bearer token gets 401, whatever the token.
  void refuseAllTokens(bool aOn);
  void reset();  // forgets tokens, answers, messages and violations

  int tokenRequests() const;
  std::vector<Message> messages() const;  // the accepted ones, in order
  std::vector<std::string> issuedTokens() const;
  std::vector<std::string> violations() const;

 private:
  std::optional<FakePushService::Answer> handle(const FakePushService::Request& aRequest);

  struct Keys;
  std::unique_ptr<Keys> keys_;
  mutable std::mutex mutex_;  // guards the state below
  std::chrono::seconds lifetime_{3600};
  std::string audience_;
  std::map<std::string, std::chrono::steady_clock::time_point> tokens_;  // token, expiry
  std::vector<std::string> issued_;
  std::map<std::string, FakePushService::Answer> answers_;
  std::vector<Message> messages_;
  std::vector<std::string> violations_;
  int tokenRequests_ = 0;
  bool refuseAll_ = false;
  FakePushService http_;  // last: its thread stops before the state above goes
};

}  // namespace notifytest
