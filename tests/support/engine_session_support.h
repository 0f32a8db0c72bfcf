// A player's session for the in-process route tests, made through the
// engine as a wallet sign-in ends: those tests are about the routes, not
// about signing in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "game/engine/game_engine.h"
#include "json_test_support.h"
#include "session_support.h"

namespace rozeve_test {

// Signs the wallet `address` (a valid "0x" address) in: a refusal fails
// the test (and leaves the token empty).
inline SignedIn engine_sign_in(ZezozuRiziv::GameEngine& game, const std::string& address) {
  std::string out;
  EXPECT_TRUE(game.login_wallet_user(address, out)) << out;
  const std::string token = json_field(out, "session_token");
  return {game.normalize_addr(address), token.starts_with("tok_") ? token : std::string()};
}

}  // namespace rozeve_test
