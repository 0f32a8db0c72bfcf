// Players of a running node signing in with their wallet over its HTTP
// port, as a page would, before they change anything.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "node_client_support.h"
#include "session_support.h"

namespace rozeve_test {

// The `post` that wallet_sign_in takes, for the node of HTTP port `port`.
inline auto node_post(uint16_t port) {
  return [port](const std::string& path, const std::string& form) { return curl_post(port, path, form); };
}

// `key`'s wallet signed in on the node of HTTP port `port`: a refusal fails
// the test (and leaves the token empty).
inline SignedIn node_sign_in(uint16_t port, const EthKey& key) {
  SignedIn player = wallet_sign_in(node_post(port), key);
  EXPECT_FALSE(player.token.empty()) << "sign-in of " << player.address << " refused";
  return player;
}

}  // namespace rozeve_test
