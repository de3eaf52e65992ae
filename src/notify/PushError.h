#pragma once
// TPushError: a push that could not be made, or a part of one (a setting missing, a request the
// push service did not take, an answer that cannot be read, an unusable service account key).
// Its message says what failed and names files and settings, never their secret contents: no
// server key, private key or access token is ever part of it.

#include <stdexcept>

class TPushError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
