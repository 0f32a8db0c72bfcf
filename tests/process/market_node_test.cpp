// The market, billboards and the leaderboard of a real node, asked as curl
// asks: a seeded seller's lot bought at its fixed price, listed again, bid
// on and sold, given a billboard with a hostile title, and the views read.
#include <cctype>
#include <string>
#include <vector>

#include "app_node_api_fixture.h"
#include "node_session_support.h"
#include "world_file_support.h"
#include "server/json_reader.h"

namespace {

using rozeve_test::NodeApiTest;
using rozeve_test::read_text;
using rozeve_test::split_lines;

bool valid_json(const std::string& text) { return ZezozuRiziv::JsonDocument::parse(text).has_value(); }

// The '|'-separated fields of a world-file line.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// The world file's lot line of `key`, split, or nothing.
std::vector<std::string> lot_line(const std::filesystem::path& world, const std::string& key) {
  for (const std::string& line : split_lines(rozeve_test::saved_world_text(world.parent_path().string()))) {
    const auto fields = fields_of(line);
    if (fields.size() > 4 && fields[0] == "L" && fields[1] == key) return fields;
  }
  return {};
}

std::string value_of(const std::string& json, const std::string& key) {
  const auto document = ZezozuRiziv::JsonDocument::parse(json);
  if (!document) return "<invalid JSON>";
  const auto value = document->root().find(key);
  if (!value) return "<missing " + key + ">";
  const auto text = value->string();
  return text ? *text : std::string(value->raw());
}

TEST_F(NodeApiTest, MarketBillboardsAndLeaderboard) {
  const auto world = dir_ / "data" / "game_world.dat";
  // A wind lot (level 3) of a seeded seller: 2.5 RUZ buys it at once.
  std::string lot;
  for (const std::string& line : split_lines(rozeve_test::saved_world_text(world.parent_path().string()))) {
    const auto fields = fields_of(line);
    if (fields.size() > 4 && fields[0] == "L" && fields[4] == "0xecoempire_dao_torino_03") lot = fields[1];
  }
  ASSERT_FALSE(lot.empty());
  // Two wallets signed in: every change goes with its player's session.
  const rozeve_test::SignedIn alice_in = rozeve_test::node_sign_in(rpc_port_, rozeve_test::EthKey(0xA1));
  const rozeve_test::SignedIn bob_in = rozeve_test::node_sign_in(rpc_port_, rozeve_test::EthKey(0xB0));
  ASSERT_FALSE(alice_in.token.empty());
  ASSERT_FALSE(bob_in.token.empty());
  const std::string& alice = alice_in.address;
  const std::string& bob = bob_in.address;
  const std::string as_alice = "&" + alice_in.form();
  const std::string as_bob = "&" + bob_in.form();
  // "addr" beside the session may be written in capitals.
  std::string alice_shouted = alice;
  for (size_t i = 2; i < alice_shouted.size(); ++i) {
    alice_shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(alice_shouted[i])));
  }

  const std::string bought = curl_post("/api/game/market/bid",
                                       "addr=" + alice_shouted + "&key=" + lot + "&currency=RUZ&amount=2.5" + as_alice);
  EXPECT_EQ(bought,
            "{\"status\":\"ok\",\"instant_transfer\":true,\"message\":\"\xF0\x9F\x8E\x89 Offerta accettata "
            "istantaneamente! Il lotto e l'impianto sono ora di tua proprieta'!\",\"coins\":300,\"ruz\":2.50}");
  EXPECT_EQ(lot_line(world, lot).at(4), alice);

  EXPECT_EQ(value_of(curl_get("/api/game/market/list?addr=" + alice + "&key=" + lot + "&minBid=100&buyout=500" +
                              as_alice),
                     "status"),
            "ok");
  const std::string bid = curl_get("/api/game/market/bid?addr=" + bob + "&key=" + lot + "&amount=150" + as_bob);
  EXPECT_EQ(value_of(bid, "coins"), "150") << bid;
  const std::string auctions = curl_get("/api/game/market/auctions");
  EXPECT_TRUE(valid_json(auctions)) << auctions;
  EXPECT_NE(auctions.find("\"key\":\"" + lot + "\""), std::string::npos);
  EXPECT_NE(auctions.find("\"highestBid\":150.00,\"highestBidder\":\"" + bob + "\""), std::string::npos);

  const std::string sold = curl_post("/api/game/market/accept", "key=" + lot + as_alice);
  EXPECT_EQ(value_of(sold, "message"),
            "Vendita completata! Hai incassato 150.00 WC e trasferito la proprieta' del lotto.");
  EXPECT_EQ(value_of(sold, "coins"), "450");
  EXPECT_EQ(lot_line(world, lot).at(4), bob);  // on disk before the answer

  // A billboard whose title tries to close the JSON string and the line.
  const std::string set = curl_get("/api/game/billboard/set?addr=" + bob + "&key=" + lot +
                                   "&span=0&title=%22%2C%22owner%22%3A%22x%5C%0D%0AL%7Cforged&social=web" + as_bob);
  EXPECT_TRUE(valid_json(set)) << set;
  EXPECT_EQ(value_of(set, "updated_lots"), "1");
  ASSERT_EQ(value_of(curl_get("/api/game/market/list?key=" + lot + "&currency=RUZ&minBid=1" + as_bob), "status"), "ok");
  const std::string shown = curl_get("/api/game/market/auctions");
  EXPECT_TRUE(valid_json(shown)) << shown;
  EXPECT_NE(shown.find("\"billboardTitle\":\",owner:xLforged\""), std::string::npos) << shown;
  EXPECT_EQ(lot_line(world, lot).size(), 23u);
  EXPECT_TRUE(lot_line(world, "forged").empty());

  const std::string cleared = curl_post("/api/game/billboard/clear", "addr=" + bob + "&key=" + lot + as_bob);
  EXPECT_EQ(value_of(cleared, "message"),
            "Vetrina rimossa da 1 lotto: ripristinato il 100% della produzione energetica!");
  EXPECT_EQ(value_of(curl_get("/api/game/market/cancel?key=" + lot + as_bob), "status"), "ok");
  EXPECT_EQ(curl_get("/api/game/market/auctions"), "{\"status\":\"ok\",\"auctions\":[]}");

  const std::string board = curl_get("/api/game/leaderboard");
  EXPECT_TRUE(valid_json(board)) << board;
  EXPECT_EQ(value_of(board, "total_players"), "6");  // four seeded, alice and bob
  EXPECT_EQ(value_of(board, "total_parcels"), "19");
  EXPECT_NE(board.find("\"address\":\"" + bob + "\""), std::string::npos);
}

}  // namespace
