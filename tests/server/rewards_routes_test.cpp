// Rewarded ads, daily cards, the on-chain claim and the reward-pool view over
// a real server.
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain/accounts.h"
#include "json_test_support.h"
#include "server/json_reader.h"
#include "server/router.h"
#include "server_route_fixture.h"

namespace {

using namespace rozeve_test;

constexpr char kAdConfigRefusal[] =
    "{\"status\":\"error\",\"message\":\"Accesso negato: la configurazione Publisher e' riservata "
    "all'amministratore sul server (config/ads_publisher.conf).\"}";

// A 0x address of 40 hex digits ending in `tail`.
std::string wallet(const std::string& tail) { return "0x" + std::string(40 - tail.size(), '0') + tail; }

class RewardsRoutesTest : public SmallChainFixture {
 protected:
  // Builds a whole POST request whose Content-Length is the form's byte count, so the server waits
  // for exactly that body. For example, "x=1" goes out with Content-Length: 3.
  std::string post(const std::string& path, const std::string& form) {
    return body_of(exchange("POST " + path + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
  }
  // Every answer of these routes is one JSON object.
  std::string json_get(const std::string& target) {
    // The parse check is an EXPECT and not an ASSERT, so a non-JSON answer is reported with its
    // text and is still returned for the caller's own checks.
    const std::string answer = get(target);
    EXPECT_TRUE(ZezozuRiziv::JsonDocument::parse(answer).has_value()) << answer;
    return answer;
  }
};

// The config route refuses a plain GET, a GET with administrator-looking parameters and a POST
// form with the same body. The status view is not refused and still carries the unit id set on the
// server side.
TEST_F(RewardsRoutesTest, AdConfigurationIsRefusedWhateverTheParameters) {
  start_server();
  EXPECT_EQ(get("/api/game/ad/config"), kAdConfigRefusal);
  // The parameters change nothing: the refusal does not depend on what the request carries.
  EXPECT_EQ(get("/api/game/ad/config?google_ad_unit_id=/1/x&token=admin"), kAdConfigRefusal);
  EXPECT_EQ(post("/api/game/ad/config", "meta_pixel_id=1"), kAdConfigRefusal);
  EXPECT_NE(get("/api/game/ad/status").find("\"google_ad_unit_id\":\"/22914365087/zerirorivi_rewarded_video\""),
            std::string::npos);
}

TEST_F(RewardsRoutesTest, RewardPoolView) {
  // Balances are written before start_server, so no lock is needed yet. Amounts are in millionths
  // of a coin shown with two decimals: 1,234,567 shows as 1.23, 7,000 (0.007) as 0.01, and
  // 2,500,000 as 2.50.
  state_.balances[ZezozuRiziv::kRewardPoolAddress] = 0;
  state_.balances[ZezozuRiziv::kFeeTreasuryAddress] = 1'234'567;
  state_.balances[ZezozuRiziv::kIncubatorAddress] = 7'000;
  state_.balances[ZezozuRiziv::kBurnAddress] = 2'500'000;
  start_server();
  // An empty pool is shown with 500,000 coins.
  EXPECT_EQ(get("/api/game/reward-pool"),
            "{\"status\":\"ok\",\"reward_pool_wallet\":\"0xzerirorivi_reward_pool_vault\",\"reward_pool_ruz\":"
            "500000.00,\"srl_treasury_ruz\":1.23,\"coop_oasis_ruz\":0.01,\"burned_ruz\":2.50}");
  {
    // Once the server runs, its threads share state_, so the test takes chain_lock_ exclusively
    // for this write.
    std::unique_lock lock(chain_lock_);
    state_.balances[ZezozuRiziv::kRewardPoolAddress] = 123'456'789;
  }
  // The POST form field is ignored by the view. 123,456,789 millionths is 123.456789, which is
  // shown rounded to 123.46.
  EXPECT_EQ(json_field(post("/api/game/reward-pool", "x=1"), "reward_pool_ruz"), "123.46");
}

TEST_F(RewardsRoutesTest, ClaimRuzRoute) {
  start_server();
  // No source: the kWh road (a new player holds 25 kWh).
  EXPECT_EQ(json_get("/api/game/claim-ruz?addr=" + wallet("aa") + session_of(wallet("aa"))),
            "{\"status\":\"error\",\"message\":\"Servono almeno 100 kWh certificati sul server per coniare 1 RUZ "
            "on-chain\"}");
  // No amount: no cap, the whole 300 WC of a new player.
  const std::string bb = session_of(wallet("BB"));
  // With no amount, all 300 WC convert, at 100 WC per coin, giving gross_ruz 3. The chain held
  // blocks 0 to 2, so this claim lands in block 3 and the chain size becomes 4.
  const std::string paid = json_get("/api/game/claim-ruz?addr=" + wallet("BB") + "&source=WC" + bb);
  EXPECT_EQ(json_field(paid, "status"), "ok") << paid;
  EXPECT_EQ(json_field(paid, "gross_ruz"), "3");
  EXPECT_EQ(json_field(paid, "block_index"), "3");
  {
    std::shared_lock lock(chain_lock_);
    const auto& chain = storage_->get_blocks_cached();
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain.back().transactions.at(0).tx_hash, json_field(paid, "tx_hash"));
    // The claim was made with "BB", but the recipient is stored in lower case.
    EXPECT_EQ(chain.back().transactions.at(0).recipient, wallet("bb"));
    // The empty pool was topped up from the genesis recipient (A).
    EXPECT_EQ(state_.get_balance(kAddrA), 20'000'000'000'000 - 500'000'000'000);
    // The gross 3 coins are 3,000,000 millionths. The player receives 2,940,000, so 60,000 (2%) is
    // kept back.
    EXPECT_EQ(state_.get_balance(wallet("bb")), 2'940'000u);
  }
  // An amount that does not convert is refused; an empty one is no cap; a number is.
  const std::string cc = session_of(wallet("cc"));
  const std::string dd = session_of(wallet("dd"));
  // The lower-case source "wc" is accepted; only the unconvertible amount "abc" causes the
  // refusal.
  EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?addr=" + wallet("cc") + "&source=wc&amount=abc" + cc), "status"),
            "error");
  EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?addr=" + wallet("cc") + "&source=wc&amount=" + cc), "gross_ruz"),
            "3");
  // A POST form carries the same fields as the query. Here amount=2 caps the claim at 2 of dd's 3
  // coins, leaving 100 WC.
  EXPECT_EQ(json_field(post("/api/game/claim-ruz", "addr=" + wallet("dd") + "&source=WC&amount=2" + dd), "gross_ruz"),
            "2");
  // With no addr, the session's player is the claimant. No amount converts dd's last 100 WC,
  // leaving 0.
  EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?source=WC" + dd), "remaining_coins"), "0");
  // Texts that are no claimant beside a session are refused, the answer
  // still JSON, and pay nothing (the engine's own refusal of such keys is
  // the claim's test).
  for (const std::string addr : {"0x%22bb%22", "0xbb:cc", "0xab"}) {
    // Each text is refused with the other-player message beside bb's valid session, so the session
    // alone does not let a malformed or mismatched address through.
    EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?addr=" + addr + "&source=WC" + bb), "message"),
              ZezozuRiziv::kOtherPlayerRefusal)
        << addr;
  }
  std::shared_lock lock(chain_lock_);
  // Four blocks after bb's claim, plus cc's uncapped claim, dd's capped claim and dd's rest, gives
  // 7. The refused attempts added none.
  EXPECT_EQ(storage_->get_blocks_cached().size(), 7u);  // the three claims paid above and no other
}

// Eight clients each make three 1-coin claims at once. Each paid claim must land in its own block,
// and the pool must send exactly one transaction per claim.
TEST_F(RewardsRoutesTest, ConcurrentClaimsEachGetABlockOfTheirOwn) {
  start_server();
  constexpr int kClients = 8;
  constexpr int kClaimsEach = 3;  // a new player's 300 WC, 1 RUZ at a time
  std::vector<std::vector<std::string>> answers(kClients);
  std::vector<std::string> sessions;
  // Sessions are made one after another before any thread starts, so only the claims themselves
  // run concurrently.
  for (int c = 0; c < kClients; ++c) sessions.push_back(session_of(wallet("ce" + std::to_string(c))));
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // Each thread writes only its own answers[c], so the vector needs no lock. c is captured by
    // value so each thread keeps its own index.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kClaimsEach; ++i) {
        answers[c].push_back(get("/api/game/claim-ruz?source=WC&amount=1" + sessions[static_cast<size_t>(c)]));
      }
    });
  }
  for (std::thread& t : clients) t.join();
  std::set<std::string> indexes;
  for (const auto& mine : answers) {
    for (const std::string& answer : mine) {
      // ASSERT stops at the first failed claim, since the index and balance checks below would
      // only add noise after it.
      ASSERT_EQ(json_field(answer, "status"), "ok") << answer;
      indexes.insert(json_field(answer, "block_index"));
    }
    // Three 1-coin claims spend a new player's 300 WC, so each client's last answer shows 0 left.
    EXPECT_EQ(json_field(mine.back(), "remaining_coins"), "0");
  }
  // Distinct block indexes, 8 × 3 = 24 of them, show that no two concurrent claims shared or
  // overwrote a block.
  EXPECT_EQ(indexes.size(), static_cast<size_t>(kClients * kClaimsEach));
  std::shared_lock lock(chain_lock_);
  // The 3 starting blocks plus one block per claim gives 27. The pool's nonce of 24 counts one
  // outgoing transaction per claim.
  EXPECT_EQ(storage_->get_blocks_cached().size(), 3u + kClients * kClaimsEach);
  EXPECT_EQ(state_.get_nonce(ZezozuRiziv::kRewardPoolAddress), static_cast<uint64_t>(kClients * kClaimsEach));
  // Each client is paid 3 × 980,000, which is 1,000,000 per coin less 2%.
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(state_.get_balance(wallet("ce" + std::to_string(c))), 3 * 980'000u);
}

TEST_F(RewardsRoutesTest, AdAndCardRoutes) {
  start_server();
  const std::string ab = session_of(wallet("ab"));
  // The sponsor text arrives URL-encoded with %20 and maps to the network "meta". With no type
  // given, the ad type defaults to "wc".
  const std::string started = json_get("/api/game/ad/start?addr=" + wallet("ab") + "&sponsor=Meta%20Audience" + ab);
  EXPECT_EQ(json_field(started, "network"), "meta");
  EXPECT_EQ(json_field(started, "ad_type"), "wc");  // no type: "wc"
  const std::string token = json_field(started, "ad_token");
  // The token is ASSERTed to be 32 characters, because every quartile and claim call below depends
  // on it.
  ASSERT_EQ(token.size(), 32u) << started;
  // Quartile 50 sets mask 2. A q that is not a number reads as quartile 0, and the mask keeps the
  // 2 already recorded.
  EXPECT_EQ(get("/api/game/ad/quartile?ad_token=" + token + "&q=50" + ab),
            "{\"status\":\"ok\",\"quartile\":50,\"mask\":2}");
  EXPECT_EQ(get("/api/game/ad/quartile?ad_token=" + token + "&q=x" + ab),
            "{\"status\":\"ok\",\"quartile\":0,\"mask\":2}");
  // An unknown token is refused even when the session is valid.
  EXPECT_EQ(json_field(post("/api/game/ad/quartile", "ad_token=nope&q=1" + ab), "message"),
            "Sessione SSV non valida per il tracking quartile");
  // A claim made before playback has been marked complete is refused by the anti-cheat check.
  EXPECT_EQ(json_field(get("/api/game/ad/claim?addr=" + wallet("ab") + "&ad_token=" + token + ab), "message"),
            "Anti-Cheat Server SSV: riproduzione dello spot non ancora completata!");
  // With no addr, the session's player starts the ad, here of type "boost".
  EXPECT_EQ(json_field(json_get("/api/game/ad/start?type=boost" + session_of(wallet("cd"))), "ad_type"), "boost");
  EXPECT_EQ(json_get("/api/game/ad/status"), server_->game.get_ads_status_json());

  // A player never seen: no card at all.
  EXPECT_EQ(json_get("/api/game/card/status?addr=" + wallet("e0")),
            "{\"status\":\"ok\",\"can_draw\":true,\"cooldown_sec\":0,\"is_active\":false,\"card\":null}");
  // The status reads below pass no session; only the draws do.
  const std::string ef = session_of(wallet("ef"));
  const std::string ready = json_get("/api/game/card/status?addr=" + wallet("ef"));
  EXPECT_EQ(json_field(ready, "can_draw"), "true") << ready;
  EXPECT_EQ(json_field(ready, "is_active"), "false") << ready;
  // The draw uses the upper-case "EF" address, but the status reads use lower case and still find
  // the same player's card.
  const std::string drawn = json_get("/api/game/card/draw?addr=" + wallet("EF") + ef);
  EXPECT_EQ(json_field(drawn, "message"), "Carta bonus pescata con successo!");
  const std::string status = json_get("/api/game/card/status?addr=" + wallet("ef"));
  EXPECT_EQ(json_field(status, "is_active"), "true");
  EXPECT_EQ(json_field(status, "can_draw"), "false");
  // The second draw is refused within the 24-hour cooldown, and the card already drawn stays
  // active.
  EXPECT_EQ(json_field(json_get("/api/game/card/draw?addr=" + wallet("ef") + ef), "message"),
            "Hai gia' pescato la tua carta bonus nelle ultime 24 ore!");
}

TEST_F(RewardsRoutesTest, AClaimAmountThatIsNotAWholeNumberIsRefusedAndSpendsNothing) {
  start_server();
  // The block count is read before the attempts, so the test can prove that none of the refused
  // amounts wrote a block.
  size_t blocks = 0;
  {
    std::shared_lock lock(chain_lock_);
    blocks = storage_->get_blocks_cached().size();
  }
  // The address, and its session after it.
  const std::string player = wallet("e1") + session_of(wallet("e1"));
  // Only plain decimal digits count as an amount. Negatives, letters, decimals, an encoded leading
  // space, a plus sign, an exponent, hex, trailing letters and a value past 64 bits are all
  // refused.
  for (const char* amount : {"-1", "-2", "abc", "1.5", "%201", "+1", "1e2", "0x2", "3abc",
                             "99999999999999999999999"}) {
    // KWH gets the same amount message and not the 100 kWh minimum message a new player's 25 kWh
    // would cause, so the amount is checked before the source.
    for (const char* source : {"WC", "KWH"}) {
      const std::string answer = json_get("/api/game/claim-ruz?addr=" + player + "&source=" + source +
                                          "&amount=" + amount);
      EXPECT_EQ(answer,
                "{\"status\":\"error\",\"message\":\"Quantita' RUZ non valida: indica un numero intero "
                "di RUZ (0 o nessuna quantita' per convertire tutto).\"}")
          << amount;
    }
  }
  {
    std::shared_lock lock(chain_lock_);
    EXPECT_EQ(storage_->get_blocks_cached().size(), blocks);
  }
  // The player's 300 WC are all still there: 1 RUZ leaves 200.
  const std::string one = json_get("/api/game/claim-ruz?addr=" + player + "&source=WC&amount=1");
  EXPECT_EQ(json_field(one, "gross_ruz"), "1") << one;
  EXPECT_EQ(json_field(one, "remaining_coins"), "200") << one;
  // 0, and a number with leading zeros, keep their meaning.
  EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?addr=" + player + "&source=WC&amount=01"),
                       "remaining_coins"),
            "100");
  // "01" reads as 1 and takes 200 down to 100. "0" means no cap and converts the last 100, leaving
  // 0.
  EXPECT_EQ(json_field(json_get("/api/game/claim-ruz?addr=" + player + "&source=WC&amount=0"),
                       "remaining_coins"),
            "0");
}

}  // namespace
