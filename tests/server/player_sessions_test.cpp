// A player acts only on their own word: every route that changes a player
// or spends what a player owns takes that player's session, and a request
// without it changes no file.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game_test_support.h"
#include "json_test_support.h"
#include "server/router.h"
#include "server_route_fixture.h"
#include "session_support.h"

namespace {

using namespace rozeve_test;
using game_test::kSummerMorningMs;
using game_test::lines_tagged;
using ZezozuRiziv::Caller;

// The exact answer for a request with no live session.
constexpr char kNoSession[] = "{\"status\":\"error\",\"message\":\"Sessione non valida: accedi di nuovo.\"}";
// The exact answer when the session is live but the named address belongs to someone else.
constexpr char kOtherPlayer[] =
    "{\"status\":\"error\",\"message\":\"Sessione non valida per questo giocatore: l'indirizzo indicato non e' "
    "quello con cui hai fatto l'accesso.\"}";

// Two lots of the same district, where A stands.
constexpr char kLotA[] = "45.47020_9.20000";
// kLotA2 is the neighbour of kLotA, and A's standing point in kStandA is within reach of both.
constexpr char kLotA2[] = "45.47020_9.20013";
// B's lot, which B buys and lists so that A has something to bid on.
constexpr char kLotB[] = "45.48020_9.20000";
constexpr char kStandA[] = "&user_lat=45.47021&user_lon=9.20001";

class PlayerSessionsTest : public SmallChainFixture {
 protected:
  void SetUp() override {
    SmallChainFixture::SetUp();
    // Starts the game clock at kSummerMorningMs.
    clock = std::make_shared<ZezozuRiziv::ManualGameClock>(kSummerMorningMs);
    clock_ = clock;
  }

  std::string send(const std::string& path, const std::string& form) { return post(path, form); }
  // Signs in through the wallet routes over POST. An empty token fails the calling test but is
  // still returned.
  SignedIn sign_in(const EthKey& key) {
    SignedIn player = wallet_sign_in([this](const std::string& p, const std::string& f) { return post(p, f); }, key);
    EXPECT_FALSE(player.token.empty());
    return player;
  }
  // Every file the node writes, by name.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "data")) {
      if (entry.is_regular_file()) all[entry.path().filename().string()] = read_file_text(entry.path().string());
    }
    return all;
  }

  std::shared_ptr<ZezozuRiziv::ManualGameClock> clock;
  const EthKey key_a{0xa1};
  const EthKey key_b{0xb2};
  const EthKey key_gone{0xc3};
};

// One route: what a request carries, and who acts (A unless `as_b`).
struct RouteCase {
  // `form` holds the route's own parameters; the test adds the session and addr. `ok` is a
  // fragment that the right session's answer must contain.
  std::string path;
  std::string form;  // without token and addr
  std::string ok;    // the right session's answer holds this
  bool as_b = false;
  // For such routes the other-player checks are skipped, since no address is compared with the
  // session.
  bool any_player = false;  // any session will do: no address to check
};

TEST_F(PlayerSessionsTest, EveryChangeOfAPlayerNeedsThatPlayersSession) {
  start_server();
  const SignedIn a = sign_in(key_a);
  const SignedIn b = sign_in(key_b);
  // The third player signs in and then logs out, leaving a token that is well formed but dead.
  const SignedIn gone = sign_in(key_gone);
  ASSERT_EQ(post("/api/auth/logout", "token=" + gone.token),
            "{\"status\":\"ok\",\"message\":\"Disconnessione effettuata con successo.\"}");
  // Gives A 10 coins of spendable balance, which the stake case at the end uses.
  ASSERT_NE(post("/api/fund", "addr=" + a.address + "&amt=10").find("\"status\":\"ok\""), std::string::npos);
  // B has a lot on sale for A to bid on.
  ASSERT_NE(post("/api/game/buy", b.form() + "&key=" + kLotB + "&lat=45.4802&lon=9.2&user_lat=45.48021&user_lon=9.20001")
                .find("\"status\":\"ok\""),
            std::string::npos);
  ASSERT_NE(post("/api/game/market/list", b.form() + "&key=" + kLotB + "&minBid=10").find("\"status\":\"ok\""),
            std::string::npos);

  const std::string question = "&category=Energia&question=Quanto+vale+un+kWh%3F&a=1&b=2&c=3&d=4&correct=0";
  // The order matters: each case depends on the ones before it. The buys come before build,
  // upgrade and the billboard cases; the listing comes before B's bid, which comes before A's
  // accept; joining comes before the message and leave; staking comes before unstaking.
  std::vector<RouteCase> cases = {
      {"/api/game/buy", std::string("key=") + kLotA + "&lat=45.4702&lon=9.2" + kStandA, "Lotto 100 m2 acquistato"},
      {"/api/game/buy", std::string("key=") + kLotA2 + "&lat=45.4702&lon=9.200126&user_lat=45.47021&user_lon=9.20011",
       "Lotto 100 m2 acquistato"},
      {"/api/game/build", std::string("key=") + kLotA + "&type=solar", "Impianto Livello 1 installato"},
      {"/api/game/upgrade", std::string("key=") + kLotA, "Upgrade Livello 2 completato"},
      {"/api/game/market/list", std::string("key=") + kLotA2 + "&minBid=5", "Lotto messo all'asta"},
      {"/api/game/market/bid", std::string("key=") + kLotA2 + "&amount=20", "registrata in Escrow", true},
      {"/api/game/market/accept", std::string("key=") + kLotA2, "Vendita completata"},
      {"/api/game/market/cancel", std::string("key=") + kLotB, "\"status\":\"ok\"", true},
      {"/api/game/billboard/set", std::string("key=") + kLotA + "&title=Sole", "\"status\":\"ok\""},
      {"/api/game/billboard/clear", std::string("key=") + kLotA, "\"status\":\"ok\""},
      {"/api/game/ad/start", "sponsor=Meta&type=wc", "\"ad_token\":\""},
      {"/api/game/card/draw", "", "Carta bonus pescata"},
      {"/api/game/claim-ruz", "source=WC&amount=1", "\"claimed_ruz\":0.98", true},
      {"/api/cer/join", "id=cer_solare_italia", "Ti sei unito alla CER"},
      {"/api/cer/message", "text=Ciao&emoji=", "Messaggio pubblicato"},
      {"/api/cer/leave", "", "Hai lasciato la CER"},
      {"/api/cer/create", "name=Tetti+Solari&tag=ts&desc=Pannelli&emblem=", "fondata con successo", true},
      {"/api/quiz/submit", question, "\"status\":\"ok\""},
      {"/api/quiz/answer", "id=quiz_seed_1&opt=1", "\"is_correct\":true"},
      {"/api/quiz/categories/add", "name=Idrogeno", "\"status\":\"ok\"", false, true},
      {"/api/stake", "amt=1", "\"staked\":1"},
      {"/api/unstake", "amt=1", "\"staked\":0"},
  };
  std::string ad_token;
  for (RouteCase& c : cases) {
    SCOPED_TRACE(c.path);
    const SignedIn& acting = c.as_b ? b : a;
    const SignedIn& other = c.as_b ? a : b;
    // The quiz submit route names its player with "author" rather than "addr".
    const std::string named = c.path == "/api/quiz/submit" ? "author=" : "addr=";
    const std::map<std::string, std::string> before = files();
    // Refused, whatever else the request says.
    EXPECT_EQ(post(c.path, c.form), kNoSession);
    EXPECT_EQ(post(c.path, c.form + "&" + named + acting.address), kNoSession);
    EXPECT_EQ(post(c.path, gone.form() + "&" + c.form), kNoSession);
    EXPECT_EQ(post(c.path, "token=tok_" + std::string(64, 'f') + "&" + c.form), kNoSession);
    if (!c.any_player) {
      // The other player's session naming the acting player, the acting session naming the
      // logged-out player, and a non-address text are all refused as another player.
      EXPECT_EQ(post(c.path, other.form() + "&" + c.form + "&" + named + acting.address), kOtherPlayer);
      EXPECT_EQ(post(c.path, acting.form() + "&" + c.form + "&" + named + gone.address), kOtherPlayer);
      EXPECT_EQ(post(c.path, acting.form() + "&" + c.form + "&" + named + "0xsolarking_it_milano_cer01"), kOtherPlayer);
    }
    // None of the refused requests wrote any file in the data directory.
    EXPECT_EQ(files(), before);
    // The right session, with the address or without it.
    const std::string form = acting.form() + "&" + c.form + (c.path == "/api/game/build" ? "&" + named + acting.address : "");
    const std::string answer = post(c.path, form);
    EXPECT_NE(answer.find(c.ok), std::string::npos) << "answer: " << answer;
    // The ad token from the answer is kept for the quartile and claim requests that follow the
    // loop.
    if (c.path == "/api/game/ad/start") ad_token = json_field(answer, "ad_token");
  }

  // The ad session goes on with A's session, and its own token apart.
  ASSERT_FALSE(ad_token.empty());
  EXPECT_EQ(post("/api/game/ad/quartile", "ad_token=" + ad_token + "&q=50"), kNoSession);
  // The ad token alone does not decide who acts: B's session naming A is still refused.
  EXPECT_EQ(post("/api/game/ad/quartile", b.form() + "&ad_token=" + ad_token + "&q=50&addr=" + a.address), kOtherPlayer);
  EXPECT_EQ(post("/api/game/ad/quartile", a.form() + "&ad_token=" + ad_token + "&q=50"),
            "{\"status\":\"ok\",\"quartile\":50,\"mask\":2}");
  // The clock moves on 14 seconds before the claim.
  clock->advance_ms(14'000);
  EXPECT_EQ(post("/api/game/ad/claim", "ad_token=" + ad_token), kNoSession);
  EXPECT_NE(post("/api/game/ad/claim", a.form() + "&ad_token=" + ad_token).find("\"reward_coins\":75"),
            std::string::npos);
}

TEST_F(PlayerSessionsTest, TheTableLeavesNoChangeOfAPlayerOpen) {
  // Checks the routing table itself rather than the running server. Every path whose caller is not
  // kAnyone must appear in the expected list, and no other path may.
  const ZezozuRiziv::Router router = ZezozuRiziv::Router::api();
  std::set<std::string> of_players;
  for (const std::string& path : router.paths()) {
    if (router.caller(path) != Caller::kAnyone) of_players.insert(path);
  }
  const std::set<std::string> expected = {
      "/api/game/buy",          "/api/game/build",          "/api/game/upgrade",    "/api/game/market/list",
      "/api/game/market/cancel", "/api/game/market/bid",    "/api/game/market/accept", "/api/game/billboard/set",
      "/api/game/billboard/clear", "/api/game/ad/start",    "/api/game/ad/quartile", "/api/game/ad/claim",
      "/api/game/card/draw",    "/api/game/claim-ruz",      "/api/cer/create",      "/api/cer/join",
      "/api/cer/leave",         "/api/cer/message",         "/api/quiz/submit",     "/api/quiz/answer",
      "/api/quiz/categories/add", "/api/stake",             "/api/unstake"};
  EXPECT_EQ(of_players, expected);
  // Adding a quiz category needs some signed-in player, but no particular one.
  EXPECT_EQ(router.caller("/api/quiz/categories/add"), Caller::kAnyPlayer);
}

TEST_F(PlayerSessionsTest, ViewsStayOpen) {
  start_server();
  for (const std::string target :
       {"/api/game/state?addr=0x00000000000000000000000000000000000000a1", "/api/game/viewport",
        "/api/game/stats/history?addr=0x00000000000000000000000000000000000000a1", "/api/game/leaderboard",
        "/api/game/market/auctions", "/api/cer/list", "/api/cer/detail?id=cer_solare_italia", "/api/quiz/categories",
        "/api/quiz/random?addr=0x00000000000000000000000000000000000000a1", "/api/quiz/leaderboard",
        "/api/game/card/status?addr=0x00000000000000000000000000000000000000a1", "/api/game/weather",
        "/api/game/reward-pool", "/api/info", "/api/explorer/stats"}) {
    const std::string answer = get(target);
    // An open view must neither ask for a session nor answer with nothing.
    EXPECT_EQ(answer.find("Sessione non valida"), std::string::npos) << target << ": " << answer;
    EXPECT_FALSE(answer.empty()) << target;
  }
}

// Staking moves the owner's coins only: nobody else can lock or free them,
// the node's validator included.
TEST_F(PlayerSessionsTest, StakesMoveOnlyOnTheirOwnersWord) {
  start_server();
  const SignedIn a = sign_in(key_a);
  // 1,000 coins in units, the fixture's stake for A.
  const uint64_t validator_stake = 1'000'000'000;
  const std::string validator = kAddrA;  // the fixture's staked account
  for (const std::string path : {"/api/stake", "/api/unstake"}) {
    EXPECT_EQ(post(path, "addr=" + validator + "&amt=1000"), kNoSession);
    // A real session for another player does not let the caller lock or free A's stake.
    EXPECT_EQ(post(path, a.form() + "&addr=" + validator + "&amt=1000"), kOtherPlayer);
  }
  EXPECT_EQ(state_.get_stake(validator), validator_stake);
}

// The wallet a session plays is kept with the world: a restart keeps it,
// a logout ends it, a new sign-in replaces it.
TEST_F(PlayerSessionsTest, WalletSessionsOutliveARestartUntilLogout) {
  start_server();
  const SignedIn a = sign_in(key_a);
  const SignedIn b = sign_in(key_b);
  // Signing B in again issues a new token, and the earlier one stops working after the restart.
  const SignedIn b_again = sign_in(key_b);
  ASSERT_NE(b.token, b_again.token);
  ASSERT_EQ(json_field(post("/api/auth/logout", "token=" + a.token), "status"), "ok");
  // Destroying and restarting the server shows that sessions are restored from the files, not kept
  // only in memory.
  server_.reset();
  start_server();
  const std::string draw = "/api/game/card/draw";
  EXPECT_EQ(post(draw, a.form()), kNoSession);
  EXPECT_EQ(post(draw, b.form()), kNoSession);
  // Only B's newest token still plays after the restart. A's token ended at logout.
  EXPECT_NE(post(draw, b_again.form()).find("Carta bonus pescata"), std::string::npos);
  const std::string me = post("/api/auth/me", b_again.form());
  EXPECT_EQ(json_field(me, "status"), "ok");
  EXPECT_NE(me.find("\"wallet_address\":\"" + key_b.address() + "\",\"avatar_url\":\"\",\"provider\":\"wallet\""),
            std::string::npos)
      << me;
  // The game world journal holds lines tagged "W" once sessions exist.
  const std::vector<std::string> lines = lines_tagged(read_file_text((root_ / "data" / "game_world.journal").string()), "W");
  EXPECT_FALSE(lines.empty());
}

// Linking a wallet to an account takes the wallet's own signature: whoever
// links a wallet plays it.
TEST_F(PlayerSessionsTest, AWalletIsLinkedOnlyWithItsOwnSignature) {
  start_server();
  const std::string registered =
      post("/api/auth/register", "username=Anna&email=anna%40example.it&password=segreta1");
  // An account session without a wallet, which the connect route uses.
  const std::string token = json_field(registered, "session_token");
  ASSERT_TRUE(token.starts_with("tok_")) << registered;
  const auto poster = [this](const std::string& p, const std::string& f) { return post(p, f); };
  const std::string connect = "/api/auth/wallet/connect";
  const std::string account = "token=" + token + "&";
  // A wallet named without any signature is refused.
  EXPECT_EQ(json_field(post(connect, account + "wallet=" + key_a.address()), "status"), "error");
  // A signed form whose signing key and named wallet differ is refused, with a message that starts
  // with this text.
  EXPECT_EQ(json_field(post(connect, account + signed_login_form(poster, key_a, key_b)), "message").rfind(
                "La firma non e' del wallet nominato", 0),
            0u);
  // A valid signed form does not let a separate wallet field name another address.
  EXPECT_EQ(json_field(post(connect, account + signed_login_form(poster, key_a, key_a) + "&wallet=" + key_b.address()),
                       "status"),
            "error");
  // A valid signature is refused when the session token does not exist.
  EXPECT_EQ(json_field(post(connect, "token=tok_nope&" + signed_login_form(poster, key_a, key_a)), "message"),
            "Sessione non valida o utente non trovato.");
  // The account session with the wallet's own signature links the wallet, and the answer echoes
  // the wallet address.
  EXPECT_EQ(post(connect, account + signed_login_form(poster, key_a, key_a)),
            "{\"status\":\"ok\",\"message\":\"Wallet Web3 collegato al profilo con successo!\",\"wallet_address\":\"" +
                key_a.address() + "\"}");
  // The account's session now plays the wallet.
  EXPECT_NE(post("/api/game/card/draw", "token=" + token + "&addr=" + key_a.address()).find("Carta bonus pescata"),
            std::string::npos);
}

}  // namespace
