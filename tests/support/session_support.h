// Players on their own word: a wallet key signs the node's sign-in message
// and the session token it gets back goes with every change.
#pragma once

#include <string>

#include "eth_signing_support.h"
#include "json_test_support.h"

namespace rozeve_test {

// One form value, percent-encoded as a browser's form does.
inline std::string form_value(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A signed-in player: its lower-case address and its session token.
struct SignedIn {
  std::string address;
  std::string token;
  // "token=<token>", to put in front of a change's form.
  std::string form() const { return "token=" + token; }
};

// The sign-in message the node issues for `key`'s wallet, signed by
// `signer`: the two form fields of the login.
template <typename Post>
std::string signed_login_form(Post&& post, const EthKey& key, const EthKey& signer) {
  const std::string challenge = json_field(post("/api/auth/wallet/challenge", "addr=" + key.address()), "challenge");
  return "message=" + form_value(challenge) + "&signature=" + signer.personal_sign(challenge);
}

// Signs `key`'s wallet in through `post(path, form)` (a function that POSTs
// a form and returns the answer's body); the token is empty when the node
// refused.
template <typename Post>
SignedIn wallet_sign_in(Post&& post, const EthKey& key) {
  const std::string answer = post("/api/auth/wallet/login", signed_login_form(post, key, key));
  const std::string token = json_field(answer, "session_token");
  return {key.address(), token.starts_with("tok_") ? token : std::string()};
}

}  // namespace rozeve_test
