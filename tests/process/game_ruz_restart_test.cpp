// A player's game RUZ over restarts of the real node: a player who spends
// all 5 starting RUZ on a lot has 0, after one restart and after the next.
#include <string>

#include "app_node_api_fixture.h"

namespace {

// The real node, stopped at the end by the fixture even when a check fails.
class GameRuzRestartTest : public rozeve_test::RunningNodeFixture {
 protected:
  void restart() {
    stop();  // its files are the next node's
    start();
  }
  // A registered account: its session token and its wallet address, both
  // passed to every change, as a client with a session does.
  struct Player {
    std::string token, address;
    std::string form() const { return "token=" + token + "&addr=" + address; }
  };
  Player register_player(const std::string& name) {
    const std::string answer =
        post("/api/auth/register", "username=" + name + "&email=" + name + "%40example.it&password=segreta1");
    Player p;
    p.token = rozeve_test::json_text(answer, "session_token").value_or("");
    p.address = rozeve_test::json_text(answer, "wallet_address").value_or("");
    EXPECT_FALSE(p.token.empty() || p.address.empty()) << answer;
    return p;
  }
  std::string game_ruz(const Player& p) {
    const std::string state = rozeve_test::curl_get(rpc_port_, "/api/game/state?addr=" + p.address);
    const size_t at = state.find("\"ruz\":");
    return at == std::string::npos ? state : state.substr(at, state.find_first_of(",}", at) - at);
  }

};

TEST_F(GameRuzRestartTest, RuzSpentToZeroStaysZero) {
  start();
  const Player seller = register_player("venditore");
  const Player buyer = register_player("compratore");
  // The seller buys a lot where it stands and lists it for 5 RUZ.
  const std::string lot = "key=45.47020_9.20000";
  const std::string place = "&lat=45.4702&lon=9.2&user_lat=45.47021&user_lon=9.20001";
  ASSERT_NE(post("/api/game/buy", seller.form() + "&" + lot + place).find("\"status\":\"ok\""), std::string::npos);
  ASSERT_NE(post("/api/game/market/list", seller.form() + "&" + lot + "&currency=RUZ&minBid=1&buyout=5")
                .find("\"status\":\"ok\""),
            std::string::npos);
  EXPECT_EQ(game_ruz(buyer), "\"ruz\":5.0000");
  // The buyer pays the whole 5 at the buy-now price.
  const std::string bought = post("/api/game/market/bid", buyer.form() + "&" + lot + "&currency=RUZ&amount=5");
  ASSERT_NE(bought.find("\"instant_transfer\":true"), std::string::npos) << bought;
  EXPECT_EQ(game_ruz(buyer), "\"ruz\":0.0000");
  EXPECT_EQ(game_ruz(seller), "\"ruz\":10.0000");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    restart();
    EXPECT_EQ(game_ruz(buyer), "\"ruz\":0.0000");
    EXPECT_EQ(game_ruz(seller), "\"ruz\":10.0000");
  }
}

}  // namespace
