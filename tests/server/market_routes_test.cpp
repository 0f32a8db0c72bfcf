// The market, billboard and leaderboard routes over HTTP: parameters,
// their defaults and flags, and answers that stay valid JSON.
#include <cmath>
#include <string>

#include "game_test_support.h"
#include "server/json_reader.h"
#include "server/router.h"
#include "server_test_support.h"

namespace {

using game_test::json_value;
using Peer = ZezozuRiziv::GameEngineTestPeer;

// The lot owner, who holds every parcel set up below.
constexpr char kOwner[] = "0x00000000000000000000000000000000000000e1";
// The bidder, who is given 1,000 coins and owns no parcels.
constexpr char kBidder[] = "0x00000000000000000000000000000000000000b1";

// An answer counts as valid JSON when the project's own JSON reader can parse it.
bool valid_json(const std::string& text) { return ZezozuRiziv::JsonDocument::parse(text).has_value(); }

// Puts four hydrogen parcels owned by kOwner into a running server and gives kBidder coins. Each
// test then drives the routes with these two players' sessions.
class MarketRoutesTest : public rozeve_test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The server is started first because the parcels and sessions are written into its running
    // game engine.
    start_server();
    // Three touching cells and a fourth apart, with hydrogen plants.
    for (const int q : {0, 1, 2, 5}) {
      ZezozuRiziv::ParcelRecord p;
      p.key = "lot" + std::to_string(q);
      p.lat = 40.0;
      // Longitude steps of √3 · kHexLonStep per q. Lots 0, 1 and 2 are neighbours, while lot 5
      // stands three steps beyond lot 2, so the billboard routes see a group of three and a lone
      // lot.
      p.lon = 10.0 + std::sqrt(3.0) * static_cast<double>(q) * ZezozuRiziv::kHexLonStep;
      p.owner = kOwner;
      p.plant_type = "hydrogen";
      p.plant_level = 1;
      p.power_kw = 10.0;
      // The engine is changed only under its lock. Setting the bidder's coins on every pass leaves
      // them at 1,000.
      Peer::with_lock(server_->game, [&](ZezozuRiziv::GameEngine& e) {
        Peer::put_parcel(e, p);
        Peer::get_or_create(e, kBidder).coins = 1000;
      });
    }
    // Each change goes with its player's session.
    owner_ = session_of(kOwner);
    bidder_ = session_of(kBidder);
  }
  // Returns the parcel as the engine holds it at the moment of the call.
  ZezozuRiziv::ParcelRecord lot(const std::string& key) { return Peer::parcel(server_->game, key); }

  std::string owner_;
  std::string bidder_;
};

TEST_F(MarketRoutesTest, ListBidAcceptAndTheAuctionsView) {
  // "addr" beside the session is read in any case.
  const std::string listed =
      get("/api/game/market/list?addr=0x00000000000000000000000000000000000000E1&key=lot0&currency=ruz&minBid=1.5" +
          owner_);
  // Amounts are printed with two decimals. The buyout price is 0.00 because none was given.
  EXPECT_EQ(listed,
            "{\"status\":\"ok\",\"message\":\"Lotto messo all'asta con successo in RUZ!\",\"key\":\"lot0\","
            "\"currency\":\"RUZ\",\"min_bid\":1.50,\"buyout_price\":0.00}");
  // The bid names currency WC, but the answer gives RUZ, the currency the lot was listed in.
  const std::string bid = post("/api/game/market/bid", "key=lot0&currency=WC&amount=2" + bidder_);
  EXPECT_EQ(json_value(bid, "instant_transfer"), "false") << bid;
  EXPECT_EQ(json_value(bid, "currency"), "RUZ");

  const std::string auctions = get("/api/game/market/auctions");
  EXPECT_TRUE(valid_json(auctions)) << auctions;
  // The route returns exactly the engine's own auctions JSON.
  EXPECT_EQ(auctions, server_->game.get_active_auctions_json());
  EXPECT_NE(auctions.find("\"key\":\"lot0\""), std::string::npos);
  EXPECT_NE(auctions.find("\"highestBid\":2.00,\"highestBidder\":\"" + std::string(kBidder) + "\""),
            std::string::npos);

  // After the accept, the bid of 2.00 is paid to the owner and lot0 passes to the bidder.
  const std::string sold = post("/api/game/market/accept", "addr=" + std::string(kOwner) + "&key=lot0" + owner_);
  EXPECT_EQ(json_value(sold, "message"),
            "Vendita completata! Hai incassato 2.00 RUZ e trasferito la proprieta' del lotto.");
  EXPECT_EQ(lot("lot0").owner, kBidder);
  EXPECT_EQ(get("/api/game/market/auctions"), "{\"status\":\"ok\",\"auctions\":[]}");

  // Listing and then cancelling lot1 in the same test shows the cancel route refunds the escrow.
  EXPECT_EQ(json_value(get("/api/game/market/list?key=lot1&minBid=10" + owner_), "status"), "ok");
  EXPECT_EQ(json_value(get("/api/game/market/cancel?key=lot1" + owner_), "message"),
            "Asta/Offerta annullata e fondi in escrow rimborsati all'offerente.");
}

TEST_F(MarketRoutesTest, AmountsThatAreNoNumberOrOutOfRangeAreRefused) {
  const std::string bad_base = "Inserisci una base d'asta valida (> 0)";
  // The list includes non-finite values, an overflowing value ("1e400"), a finite but huge value
  // ("1e300"), text and the empty string. Every one is refused for both the base price and the
  // bid.
  for (const std::string value : {"inf", "-inf", "nan", "1e400", "1e300", "abc", ""}) {
    const std::string answer = get("/api/game/market/list?key=lot1&minBid=" + value + owner_);
    EXPECT_EQ(json_value(answer, "message"), bad_base) << value;
    const std::string bid = get("/api/game/market/bid?key=lot1&amount=" + value + bidder_);
    EXPECT_EQ(json_value(bid, "message"), "Importo offerta non valido") << value;
  }
  // A buy-now price of 1e300 is refused outright, unlike the unreadable values below, which simply
  // mean no buy-now price.
  EXPECT_EQ(json_value(get("/api/game/market/list?key=lot1&minBid=5&buyout=1e300" + owner_), "message"),
            "Prezzo Compra Subito non valido");
  // A buy-now price the router cannot read as a finite number means none.
  for (const std::string value : {"nan", "inf", "1e400", "x"}) {
    EXPECT_EQ(json_value(get("/api/game/market/list?key=lot1&minBid=5&buyout=" + value + owner_), "buyout_price"),
              "0.00")
        << value;
  }
  // The refused bids moved none of the bidder's 1,000 coins into escrow.
  EXPECT_EQ(Peer::player(server_->game, kBidder).coins, 1000u);
}

TEST_F(MarketRoutesTest, BillboardFlagsAndFieldNames) {
  // No "span": the whole district of three.
  std::string set = get("/api/game/billboard/set?key=lot1&title=Sole" + owner_);
  EXPECT_EQ(json_value(set, "updated_lots"), "3") << set;
  EXPECT_EQ(lot("lot0").group_id, lot("lot2").group_id);
  // "0" and "false" both limit the billboard to the one lot.
  for (const std::string off : {"0", "false"}) {
    set = get("/api/game/billboard/set?key=lot5&title=Solo&span=" + off + owner_);
    EXPECT_EQ(json_value(set, "updated_lots"), "1") << off;
  }
  // Any other value is on.
  EXPECT_EQ(json_value(get("/api/game/billboard/set?key=lot0&title=T&span=no" + owner_), "updated_lots"), "3");

  // The long field names win; the short ones fill in when they are empty.
  set = get("/api/game/billboard/set?key=lot5&span=0&imageUrl=&image=i.png&linkUrl=L&link=l&social=tiktok" + owner_);
  ASSERT_EQ(json_value(set, "status"), "ok") << set;
  EXPECT_EQ(lot("lot5").image_url, "i.png");
  EXPECT_EQ(lot("lot5").link_url, "L");
  EXPECT_EQ(lot("lot5").social_type, "tiktok");
  EXPECT_EQ(lot("lot5").title, "");

  // "cluster" absent: the whole group; "0" or "false": the lot alone.
  std::string cleared = get("/api/game/billboard/clear?key=lot0&cluster=false" + owner_);
  EXPECT_EQ(json_value(cleared, "message"),
            "Vetrina rimossa da 1 lotto: ripristinato il 100% della produzione energetica!");
  EXPECT_TRUE(lot("lot1").billboard_active);
  // Without cluster, the clear covers the group. Only lot1 and lot2 still had billboards, hence "2
  // lotti".
  cleared = post("/api/game/billboard/clear", "key=lot1" + owner_);
  EXPECT_EQ(json_value(cleared, "message"),
            "Vetrina rimossa da 2 lotti: ripristinato il 100% della produzione energetica!");
  EXPECT_FALSE(lot("lot2").billboard_active);
}

TEST_F(MarketRoutesTest, AHostileTitleLeavesEveryAnswerValidJson) {
  const std::string set = get(
      "/api/game/billboard/set?key=lot5&span=0&title=%22%7D%5D%7D%3Cscript%3E%5C%0A%7C%01x"
      "&linkUrl=javascript:%22alert(1)%22" + owner_);
  EXPECT_TRUE(valid_json(set)) << set;
  EXPECT_EQ(json_value(set, "status"), "ok");
  // Quote, backslash, '|' and line breaks are dropped; a control byte is escaped.
  EXPECT_EQ(lot("lot5").title, "}]}<script>\x01x");
  EXPECT_EQ(lot("lot5").link_url, "javascript:alert(1)");
  ASSERT_EQ(json_value(get("/api/game/market/list?key=lot5&minBid=3" + owner_), "status"), "ok");
  const std::string auctions = get("/api/game/market/auctions");
  EXPECT_TRUE(valid_json(auctions)) << auctions;
  EXPECT_NE(auctions.find("\"billboardTitle\":\"}]}<script>\\u0001x\""), std::string::npos) << auctions;
  const std::string cleared = get("/api/game/billboard/clear?key=lot5" + owner_);
  EXPECT_TRUE(valid_json(cleared)) << cleared;
  // A hostile "addr" beside a session is refused in valid JSON too, and
  // creates nobody.
  const std::string refused = get("/api/game/market/bid?addr=0x%22evil&key=lot5&amount=5" + bidder_);
  EXPECT_TRUE(valid_json(refused)) << refused;
  EXPECT_EQ(json_value(refused, "message"), ZezozuRiziv::kOtherPlayerRefusal);
  // The refusal created no player under that address and took none of the bidder's coins.
  EXPECT_FALSE(Peer::has_player(server_->game, "0x\"evil"));
  EXPECT_EQ(Peer::player(server_->game, kBidder).coins, 1000u);
}

TEST_F(MarketRoutesTest, TheLeaderboardRoute) {
  const std::string board = get("/api/game/leaderboard");
  EXPECT_TRUE(valid_json(board)) << board;
  EXPECT_EQ(board, server_->game.get_leaderboard_json());
  // A POST gets the same board, and its unrelated form field is ignored.
  EXPECT_EQ(post("/api/game/leaderboard", "x=1"), board);
  EXPECT_EQ(json_value(board, "total_parcels"), "23");  // 19 seeded and 4 here
}

}  // namespace
