// The faucet, staking and unstaking over a real server, GET and POST alike:
// the answers, the files behind them, and every refusal changing nothing.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto_keys.h"
#include "crypto/text.h"
#include "game/model/game_clock.h"
#include "server/account_keys.h"
#include "server/router.h"
#include "server_route_fixture.h"
#include "storage/ledger.h"

namespace {

using namespace rozeve_test;
using ZezozuRiziv::Block;
using ZezozuRiziv::State;

constexpr uint64_t kCoin = 1'000'000;
// A second spelling of kAddrD that differs only in the case of its hex letters. The concurrency
// test sends both spellings and expects them to share one rate entry and one balance.
constexpr char kAddrD[] = "0x00000000000000000000000000000000000000d4";
constexpr char kAddrDUpper[] = "0x00000000000000000000000000000000000000D4";

// These refusal texts are compared byte for byte with the server's answers, so any change to the
// server's wording breaks these tests.
constexpr char kStakeFunds[] = "Saldo spendibile insufficiente per completare lo staking";
constexpr char kUnstakeFunds[] = "Fondi in staking insufficienti per il ritiro";
constexpr char kRateLimited[] =
    "Rate Limit Anti-Abuso attivo: attendi qualche secondo prima di richiedere nuovamente dal "
    "Faucet.";

// The message is pasted in verbatim, so the expected text must be exactly what the server puts
// inside its JSON string.
std::string error_answer(const std::string& message) {
  return "{\"status\":\"error\",\"message\":\"" + message + "\"}";
}
// The address is echoed as the request spelled it, not as it is stored: the uppercase C3 grant
// expects the uppercase spelling back. The amount is in whole coins, not units.
std::string granted(const std::string& address, uint64_t coins) {
  return "{\"status\":\"ok\",\"message\":\"Fondi accreditati dalla Treasury\",\"address\":\"" +
         address + "\",\"amount\":" + std::to_string(coins) + "}";
}
// `coins` is the player's total stake after the call, not the amount moved: staking 1 more on top
// of 1,000 answers 1001. In these tests, totals of 1,000 or more come with true and smaller ones
// (5, 600, 995) with false.
std::string staked_answer(uint64_t coins, bool validator) {
  return "{\"status\":\"ok\",\"staked\":" + std::to_string(coins) +
         ",\"is_validator\":" + (validator ? "true" : "false") + "}";
}

// Runs the fund, stake and unstake routes against a server over the small chain. Each test
// compares answers, live state and on-disk files before and after.
class LedgerWriteRoutesTest : public SmallChainFixture {
 protected:
  void SetUp() override {
    SmallChainFixture::SetUp();
    // The start time is a multiple of 1,000 ms, so each advance_ms lands on a known point within a
    // whole second. For example, 1,000 + 999 ms is still inside the second window and the next 1
    // ms completes it.
    clock = std::make_shared<ZezozuRiziv::ManualGameClock>(1'700'000'000'000);
    // The server is built with the fixture's clock_, so it must be set here, before any
    // start_server call, for the tests to drive time by hand.
    clock_ = clock;
    // D begins with 2,500 coins, which is 2,500,000,000 units, and no stake. The staking and
    // concurrency tests compute their expected balances from this figure.
    state_.balances[kAddrD] = 2'500 * kCoin;  // no stake
    // Saved before the server starts, so the files and the live state agree when the first
    // snapshot is taken.
    ASSERT_TRUE(storage_->save_state(state_));
  }

  // Both files as they are on disk.
  struct Files {
    // The state file, the block log and the credits file, each read as raw text.
    std::string state, blocks, credits;
    // Defaulted equality lets a whole snapshot be compared in one EXPECT_EQ. Any byte of
    // difference in any of the three files fails it.
    bool operator==(const Files&) const = default;
  };
  Files files() {
    return {read_file_text(storage_->state_path()), read_file_text(storage_->blocks_path()),
            read_file_text(storage_->credits_path())};
  }
  // The state as the server holds it, read under the chain lock.
  State live_state() {
    // The server thread writes state_ under this lock. Holding it shared means the copy is never
    // taken halfway through an update.
    std::shared_lock lock(chain_lock_);
    return state_;
  }
  size_t rate_entries() {
    // The rate map belongs to the server and is guarded by its chain lock, so it is read only
    // under that lock.
    platform::ReadLock lock(server_->chain_lock);
    return server_->faucet_rate_map.size();
  }
  // Every coin that exists: balances and stakes.
  uint64_t all_coins() { return live_state().get_total_circulating(); }
  std::vector<std::string> block_lines() { return split(read_file_text(storage_->blocks_path())); }
  // Only text ending in '\n' becomes a line: a trailing fragment without a newline is dropped, and
  // empty text yields no lines.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // GET with the parameters in the query, or POST with them as a form.
  std::string ask(bool as_post, const std::string& path, const std::string& params) {
    // `params` must already be URL-encoded. GET always appends "?", even when params is empty.
    return as_post ? post(path, params) : get(path + "?" + params);
  }
  // The saved state is the live one.
  void expect_saved() {
    // Only balances, stakes and nonces are compared. Other fields of State may differ without
    // failing this check.
    const State saved = saved_state(*storage_);
    const State live = live_state();
    EXPECT_EQ(saved.balances, live.balances);
    EXPECT_EQ(saved.staked, live.staked);
    EXPECT_EQ(saved.nonces, live.nonces);
  }


  // Kept as the concrete manual type so tests can call advance_ms; clock_ sees the same object.
  std::shared_ptr<ZezozuRiziv::ManualGameClock> clock;
};

// --- faucet -------------------------------------------------------------------

TEST_F(LedgerWriteRoutesTest, FaucetGrantsOncePerTwoSecondsPerAddress) {
  start_server();
  const uint64_t coins_before = all_coins();
  // With no amt the faucet grants 1,000 coins at time 0 and records a rate entry for C.
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC), granted(kAddrC, 1000));
  // Another spelling of the same address shares its rate entry.
  EXPECT_EQ(post("/api/fund", std::string("addr=") + "0x00000000000000000000000000000000000000C3"),
            error_answer(kRateLimited));
  // At 1,000 ms a request is refused even with a different amount, since the limit is per address,
  // not per amount.
  clock->advance_ms(1'000);
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC + "&amt=10"), error_answer(kRateLimited));
  clock->advance_ms(999);  // still within the same whole second
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC), error_answer(kRateLimited));
  // This brings the total to exactly 2,000 ms after the first grant, the first moment a grant is
  // allowed again.
  clock->advance_ms(1);
  // Two whole seconds after the first grant: granted, to the same balance.
  EXPECT_EQ(post("/api/fund", "amt=9999&addr=0x00000000000000000000000000000000000000C3"),
            granted("0x00000000000000000000000000000000000000C3", 5000));
  // C started with 1,000 units (0.001 coin) and received 1,000 + 5,000 coins, which is
  // 6,000,000,000 units on top.
  EXPECT_EQ(live_state().get_balance(kAddrC), 1'000 + 6'000 * kCoin);
  EXPECT_EQ(rate_entries(), 1u);
  // Only the faucet minted, exactly what it answered.
  EXPECT_EQ(all_coins(), coins_before + 6'000 * kCoin);
  expect_saved();
}

TEST_F(LedgerWriteRoutesTest, FaucetAmounts) {
  start_server();
  const uint64_t coins_before = all_coins();
  struct Case {
    const char* amt;
    uint64_t coins;  // 0: refused
  };
  // `coins` is the number expected in the answer; 0 marks a refusal. "18446744073709551615" is
  // UINT64_MAX, read and then capped, while one more than that is refused rather than wrapped.
  const Case cases[] = {
      // Missing, plain digits, and above the cap (granted at the cap).
      {"", 1000}, {"1", 1}, {"007", 7}, {"5000", 5000}, {"9999", 5000}, {"18446744073709551615", 5000},
      // Nothing else mints: no default, no leading part, no wrap.
      {"0", 0}, {"000", 0}, {"-5", 0}, {"%2B7", 0}, {"%205", 0}, {"5%20", 0}, {"abc", 0}, {"12abc", 0},
      {"1e3", 0}, {"5.0", 0}, {"0x10", 0}, {"99999999999999999999", 0}, {"18446744073709551616", 0},
  };
  // The first check pins the refusal text itself, so a change of wording shows up here rather than
  // in every case below.
  const std::string refused = error_answer(ZezozuRiziv::kFaucetAmountMessage);
  EXPECT_EQ(refused,
            "{\"status\":\"error\",\"message\":\"Quantita' non valida: indica un numero intero positivo di "
            "RUZ, scritto in sole cifre.\"}");
  int n = 0;
  uint64_t minted = 0;
  for (const Case& c : cases) {
    // Each case gets its own 40-digit address (…0110, …0111, and so on), so no case is
    // rate-limited by an earlier one.
    const std::string address = "0x00000000000000000000000000000000000001" + std::to_string(10 + n);
    // Odd-numbered cases go by POST and even-numbered ones by GET, so every kind of amount is
    // exercised over both methods across the table.
    const bool as_post = n++ % 2 == 1;
    // An empty amt means the parameter is left out entirely; that is how the default of 1,000 is
    // exercised.
    const std::string amt = *c.amt ? std::string("&amt=") + c.amt : "";
    const Files before = files();
    const std::string answer = ask(as_post, "/api/fund", "addr=" + address + amt);
    if (c.coins == 0) {
      EXPECT_EQ(answer, refused) << c.amt;
      // Refused before anything: no account, no line, no rate entry.
      EXPECT_EQ(live_state().balances.count(address), 0u) << c.amt;
      EXPECT_EQ(files(), before) << c.amt;
      // A follow-up grant of 2 to the same address must succeed at once. This proves the refusal
      // left no rate entry behind and that the address itself was usable.
      EXPECT_EQ(ask(as_post, "/api/fund", "addr=" + address + "&amt=2"), granted(address, 2)) << c.amt;
      minted += 2;
      continue;
    }
    EXPECT_EQ(answer, granted(address, c.coins)) << c.amt;
    EXPECT_EQ(live_state().get_balance(address), c.coins * kCoin) << c.amt;
    minted += c.coins;
  }
  // The total supply grew by exactly the granted coins plus 2 for each refused case.
  EXPECT_EQ(all_coins(), coins_before + minted * kCoin);
  expect_saved();
}

TEST_F(LedgerWriteRoutesTest, FaucetWithoutAnAddressIsTheJsonRpcs) {
  start_server();
  const Files before = files();
  // With no address, or an empty one, the request is answered as a JSON-RPC call with a null
  // result rather than as a faucet request.
  EXPECT_EQ(get("/api/fund"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}");
  EXPECT_EQ(get("/api/fund?addr=&amt=5"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}");
  // Both requests are counted as RPC calls, and neither creates a rate entry or touches a file.
  EXPECT_EQ(server_->counters.rpc_calls.load(), 2u);
  EXPECT_EQ(rate_entries(), 0u);
  EXPECT_EQ(files(), before);
}

// Texts that are not addresses, or that the state text cannot carry as keys.
std::vector<std::string> unusable_addresses() {
  // A real native address derived from a fixed key, which is used to build variants that must be
  // refused.
  const std::string native = RozeveCrypto::CryptoKeys::private_key_to_address(std::string(64, '2'));
  std::string bad_checksum = native;
  // Only the last character changes, to '1' or to '0', whichever differs from the original. The
  // text stays the right shape but its checksum no longer matches.
  bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
  return {
      "0xab",
      "0x00000000000000000000000000000000000000a",    // 39 digits
      "0x00000000000000000000000000000000000000a1a",  // 41 digits
      "0x00000000000000000000000000000000000000g1",
      "0xzerirorivi_reward_pool_vault",
      ZezozuRiziv::kFeeTreasuryAddress,  // "ruz" + 40 digits: an account, not an address
      RozeveCrypto::ascii_lower(native),  // a native address is case-exact
      bad_checksum,
      "%22%2C%7D%3A",  // ",}:
      "0x00000000000000000000000000000000000000a%22",
      "%200x00000000000000000000000000000000000000a1",
  };
}

TEST_F(LedgerWriteRoutesTest, EveryWriteRouteRefusesAnAddressThatCannotHoldCoins) {
  start_server();
  // A stake acts for its session's player: beside a session, an address
  // that is not that player's is refused before any account is read.
  const std::string session = session_of(kAddrA);
  const Files before = files();
  const State state_before = live_state();
  struct Route {
    const char* path;
    std::string extra;
    std::string refusal;
  };
  const Route routes[] = {
      {"/api/fund", "", error_answer(ZezozuRiziv::kUnusableAddressMessage)},
      {"/api/stake", session, error_answer(ZezozuRiziv::kOtherPlayerRefusal)},
      {"/api/unstake", session, error_answer(ZezozuRiziv::kOtherPlayerRefusal)},
  };
  // The method flips on every request, and there are three routes per address. So each route
  // alternates between GET and POST from one address to the next: route i at address k uses POST
  // when 3k+i is odd.
  bool as_post = false;
  for (const std::string& address : unusable_addresses()) {
    for (const Route& route : routes) {
      EXPECT_EQ(ask(as_post, route.path, "addr=" + address + "&amt=1" + route.extra), route.refusal)
          << route.path << " " << address;
      as_post = !as_post;
    }
  }
  // Nothing was looked up into existence: no rate entry, no account, no file change.
  EXPECT_EQ(rate_entries(), 0u);
  const State after = live_state();
  EXPECT_EQ(after.balances, state_before.balances);
  EXPECT_EQ(after.staked, state_before.staked);
  EXPECT_EQ(after.nonces, state_before.nonces);
  EXPECT_EQ(files(), before);
}

TEST_F(LedgerWriteRoutesTest, FaucetCreditsANativeAddressUnderItsOwnKey) {
  const std::string native = RozeveCrypto::CryptoKeys::private_key_to_address(std::string(64, '3'));
  start_server();
  EXPECT_EQ(get("/api/fund?addr=" + native + "&amt=2"), granted(native, 2));
  EXPECT_EQ(live_state().get_balance(native), 2 * kCoin);
  // The info route reads the credited balance back under the same exact key: user_balance is 2 and
  // user_stake is 0.
  EXPECT_EQ(get("/api/info?addr=" + native),
            "{\"block_height\":2,\"total_supply\":21000000,\"total_staked\":1999,\"active_validators\":1,"
            "\"user_balance\":2,\"user_stake\":0,\"is_validator\":false}");
}

TEST_F(LedgerWriteRoutesTest, FaucetCreditThatWouldPassSixtyFourBitsIsRefused) {
  // C is 999 coins short of UINT64_MAX units, so the default grant of 1,000 coins would overflow
  // while a grant of 999 lands exactly on UINT64_MAX.
  state_.balances[kAddrC] = UINT64_MAX - 999 * kCoin;
  ASSERT_TRUE(storage_->save_state(state_));
  start_server();
  const Files before = files();
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC),
            error_answer(ZezozuRiziv::kOverflowMessage));
  EXPECT_EQ(live_state().get_balance(kAddrC), UINT64_MAX - 999 * kCoin);
  EXPECT_EQ(files(), before);
  // Nothing was granted, so nothing is rate-limited: a smaller grant fits at once.
  EXPECT_EQ(rate_entries(), 0u);
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC + "&amt=999"), granted(kAddrC, 999));
  EXPECT_EQ(live_state().get_balance(kAddrC), UINT64_MAX);
}

TEST_F(LedgerWriteRoutesTest, SimultaneousFaucetRequestsForOneAddressGrantOnce) {
  start_server();
  constexpr int kRequests = 24;
  std::atomic<int> grants{0}, refusals{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    // Even-numbered threads send the lowercase spelling and odd-numbered threads the uppercase
    // one, so the race also crosses spellings.
    clients.emplace_back([&, i] {
      const std::string spelling = i % 2 ? kAddrDUpper : kAddrD;
      const std::string answer = get("/api/fund?addr=" + spelling + "&amt=3");
      // Each thread compares against the answer for its own spelling, because the grant echoes the
      // address as it was sent.
      if (answer == granted(spelling, 3)) ++grants;
      if (answer == error_answer(kRateLimited)) ++refusals;
    });
  }
  for (std::thread& client : clients) client.join();
  // Exactly one grant and 23 rate-limit refusals: every answer is one or the other.
  EXPECT_EQ(grants.load(), 1);
  EXPECT_EQ(refusals.load(), kRequests - 1);
  // 2,500 coins plus the single grant of 3.
  EXPECT_EQ(live_state().get_balance(kAddrD), 2'503 * kCoin);
}

// --- staking ------------------------------------------------------------------

TEST_F(LedgerWriteRoutesTest, StakeSealsOneStakeTransactionInANewBlock) {
  start_server();
  const std::string d = session_of(kAddrD);
  const uint64_t coins_before = all_coins();
  // The address is D's in uppercase, alongside D's own session, and is accepted as the same
  // player.
  EXPECT_EQ(post("/api/stake", std::string("addr=") + kAddrDUpper + "&amt=1000" + d), staked_answer(1000, true));

  const std::vector<std::string> lines = block_lines();
  ASSERT_EQ(lines.size(), 4u);
  const auto block = Block::deserialize(lines[3]);
  ASSERT_TRUE(block.has_value()) << lines[3];
  EXPECT_EQ(block->index, 3u);
  EXPECT_EQ(block->prev_hash, b2.block_hash);
  // The server has no node validator set, so the block names the staker.
  EXPECT_EQ(block->validator, kAddrD);  // no node validator: the staker
  ASSERT_EQ(block->transactions.size(), 1u);
  const ZezozuRiziv::Transaction& tx = block->transactions[0];
  EXPECT_EQ(tx.type, ZezozuRiziv::TxType::STAKE);
  EXPECT_EQ(tx.sender, kAddrD);
  EXPECT_EQ(tx.recipient, "");
  EXPECT_EQ(tx.amount, 1'000 * kCoin);
  EXPECT_EQ(tx.fee, 0u);
  // D had made no transactions, so the stake carries nonce 0, and the state's nonce then becomes
  // 1.
  EXPECT_EQ(tx.nonce, 0u);
  EXPECT_NE(lines[3].find("\"recipient\":\"\""), std::string::npos) << lines[3];

  const State after = live_state();
  // The staked 1,000 coins left the spendable balance: 2,500 − 1,000 = 1,500.
  EXPECT_EQ(after.get_balance(kAddrD), 1'500 * kCoin);
  EXPECT_EQ(after.get_stake(kAddrD), 1'000 * kCoin);
  EXPECT_EQ(after.get_nonce(kAddrD), 1u);
  // Staking moves coins from balance to stake without minting, so the total is unchanged.
  EXPECT_EQ(all_coins(), coins_before);
  expect_saved();
  // The explorer sees it at once.
  EXPECT_EQ(get("/api/explorer/block?id=3"), lines[3]);

  // With no addr, the session's player stakes. The total becomes 1,001, and a second block is
  // appended.
  EXPECT_EQ(get("/api/stake?amt=1" + d), staked_answer(1001, true));
  EXPECT_EQ(block_lines().size(), 5u);
  EXPECT_EQ(all_coins(), coins_before);
}

TEST_F(LedgerWriteRoutesTest, StakeBlockNamesTheNodeValidatorWhenItQualifies) {
  // Built by hand instead of with start_server, so that node_validator_address can be set before
  // the server starts.
  server_ = std::make_unique<ZezozuRiziv::RPCServer>(state_, mempool_, *storage_, chain_lock_, 0,
                                                     202677, options_, clock_);
  server_->node_validator_address = kAddrA;  // 1,000 RUZ staked: qualifies
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(get(std::string("/api/stake?addr=") + kAddrD + session_of(kAddrD)), staked_answer(1000, true));
  const auto block = Block::deserialize(block_lines().back());
  ASSERT_TRUE(block.has_value());
  // The block names the node's validator, not the staker D, because A's stake qualifies.
  EXPECT_EQ(block->validator, kAddrA);
}

TEST_F(LedgerWriteRoutesTest, UnstakeMovesStakeBackWithoutABlock) {
  start_server();
  const uint64_t coins_before = all_coins();
  const std::string blocks_before = read_file_text(storage_->blocks_path());
  const std::string a = session_of(kAddrA);
  // A's stake of 1,000 drops to 600. An unstake writes no block, only state.
  EXPECT_EQ(post("/api/unstake", std::string("addr=") + kAddrA + "&amt=400" + a), staked_answer(600, false));
  // The "0X" prefix and uppercase hex name the same player A, and the remaining 600 is withdrawn.
  EXPECT_EQ(get("/api/unstake?addr=0X00000000000000000000000000000000000000A1&amt=600" + a), staked_answer(0, false));
  const State after = live_state();
  EXPECT_EQ(after.get_stake(kAddrA), 0u);
  // Both withdrawals, 400 + 600, went back to A's balance, giving 20,001,000 coins. Each
  // withdrawal raised the nonce by one.
  EXPECT_EQ(after.get_balance(kAddrA), 20'001'000 * kCoin);
  EXPECT_EQ(after.get_nonce(kAddrA), 2u);
  EXPECT_EQ(read_file_text(storage_->blocks_path()), blocks_before);
  EXPECT_EQ(all_coins(), coins_before);
  expect_saved();
}

// A request that must be refused: its route, its already-encoded parameters and the exact answer
// expected.
struct Refusal {
  const char* path;
  std::string params;
  std::string answer;
};

TEST_F(LedgerWriteRoutesTest, RefusedStakesAndUnstakesChangeNothing) {
  start_server();
  // Each player with its session; "addr" beside it names the same player.
  const std::string a = std::string("addr=") + kAddrA + session_of(kAddrA);
  const std::string b = std::string("addr=") + kAddrB + session_of(kAddrB);
  const std::string c_session = session_of(kAddrC);
  const std::string c = std::string("addr=") + kAddrC + c_session;
  const std::string stake_funds = error_answer(kStakeFunds);
  const std::string unstake_funds = error_answer(kUnstakeFunds);
  const std::string no_session = error_answer(ZezozuRiziv::kNoSessionRefusal);
  const std::string other_player = error_answer(ZezozuRiziv::kOtherPlayerRefusal);
  // The comments beside the cases give the spendable balance or stake that makes each one too
  // large. Each case is sent twice, once by each method.
  const Refusal cases[] = {
      {"/api/stake", b + "&amt=13", stake_funds},  // 12.249 RUZ spendable
      {"/api/stake", b, stake_funds},              // the default 1,000
      {"/api/stake", a + "&amt=0", stake_funds},
      // An empty or missing "addr" is the session's player (C: 0.001 RUZ).
      {"/api/stake", "addr=&amt=5" + c_session, stake_funds},
      {"/api/stake", "amt=5" + c_session, stake_funds},
      // A sign is refused, never read as the default 1,000 that A could pay.
      {"/api/stake", a + "&amt=-5", stake_funds},
      {"/api/stake", a + "&amt=%20-1000", stake_funds},
      // x 1,000,000 would wrap to 448,384 units, which A could pay.
      {"/api/stake", a + "&amt=18446744073710", stake_funds},
      {"/api/stake", a + "&amt=18446744073709", stake_funds},  // fits, not covered
      {"/api/stake", a + "&amt=99999999999999999999", stake_funds},
      // A's coins and stake by anyone but A's session.
      {"/api/stake", std::string("addr=") + kAddrA + "&amt=5", no_session},
      {"/api/stake", std::string("addr=") + kAddrA + "&amt=5" + c_session, other_player},
      {"/api/unstake", b + "&amt=1000", unstake_funds},  // 999.999999 staked
      {"/api/unstake", c, unstake_funds},                // no stake at all
      {"/api/unstake", a + "&amt=0", unstake_funds},
      {"/api/unstake", "addr=" + c_session, unstake_funds},
      {"/api/unstake", a + "&amt=-5", unstake_funds},
      {"/api/unstake", a + "&amt=18446744073710", unstake_funds},
      {"/api/unstake", a + "&amt=99999999999999999999", unstake_funds},
      {"/api/unstake", std::string("addr=") + kAddrA + "&amt=5&token=tok_nessuna", no_session},
      {"/api/unstake", std::string("addr=") + kAddrA + "&amt=5" + c_session, other_player},
  };
  const Files before = files();
  const State state_before = live_state();
  bool as_post = false;
  // Every case is sent by both GET and POST. Which method goes first alternates from one case to
  // the next.
  for (const Refusal& r : cases) {
    EXPECT_EQ(ask(as_post, r.path, r.params), r.answer) << r.path << "?" << r.params;
    EXPECT_EQ(ask(!as_post, r.path, r.params), r.answer) << r.path << "?" << r.params;
    as_post = !as_post;
  }
  const State after = live_state();
  EXPECT_EQ(after.balances, state_before.balances);
  // The refused unstake for C, who has no stake, must not leave an empty stake entry behind.
  EXPECT_EQ(after.staked, state_before.staked);  // no empty stake for C
  EXPECT_EQ(after.nonces, state_before.nonces);
  EXPECT_EQ(files(), before);
}

// --- failed saves -------------------------------------------------------------

TEST_F(LedgerWriteRoutesTest, WritesWhoseLogsCannotBeSyncedAreUndoneAndAnswered) {
  start_server();
  const std::string a = session_of(kAddrA);
  const std::string d = session_of(kAddrD);
  const Files before = files();
  const State state_before = live_state();
  // Taken before the syncs fail, so the explorer can be shown unchanged after every write has been
  // undone.
  const std::string stats_before = get("/api/explorer/stats");
  // Every sync of the logs fails until mended.
  storage_->fail_syncs(true);

  // All three write routes, fund, stake and unstake, give this same answer when the save fails.
  const std::string save_failed = error_answer(ZezozuRiziv::kStateSaveFailedMessage);
  ::testing::internal::CaptureStdout();
  // The grant is taken back, so the rate entry checked below is also absent.
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC), save_failed);
  // The block reached blocks.dat, its sync failed: taken back.
  EXPECT_EQ(post("/api/stake", std::string("addr=") + kAddrD + "&amt=5" + d), save_failed);
  EXPECT_EQ(post("/api/unstake", std::string("addr=") + kAddrA + "&amt=5" + a), save_failed);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // The storage layer reports the failed sync on standard output.
  EXPECT_NE(console.find("[STORAGE] Sincronizzazione dei log fallita"), std::string::npos) << console;

  // Syncing is restored before the files are read, so the comparison reads what is actually on
  // disk.
  storage_->fail_syncs(false);
  EXPECT_EQ(files(), before);
  const State after = live_state();
  EXPECT_EQ(after.balances, state_before.balances);
  EXPECT_EQ(after.staked, state_before.staked);
  EXPECT_EQ(after.nonces, state_before.nonces);
  // The explorer's statistics are unchanged, so the block that was taken back is not counted
  // anywhere.
  EXPECT_EQ(get("/api/explorer/stats"), stats_before);
  EXPECT_EQ(rate_entries(), 0u);

  // Mended: the same requests succeed at once, the stake as block 3.
  EXPECT_EQ(get(std::string("/api/fund?addr=") + kAddrC), granted(kAddrC, 1000));
  EXPECT_EQ(post("/api/stake", std::string("addr=") + kAddrD + "&amt=5" + d), staked_answer(5, false));
  // The new stake is block 3, the same index the failed block would have taken, so that block was
  // fully removed.
  EXPECT_EQ(Block::deserialize(block_lines().back())->index, 3u);
  // A's stake of 1,000 less 5 leaves 995.
  EXPECT_EQ(post("/api/unstake", std::string("addr=") + kAddrA + "&amt=5" + a), staked_answer(995, false));
  expect_saved();
}

// --- the fund command's credit ----------------------------------------------------

TEST_F(LedgerWriteRoutesTest, FundMetamaskAccountCapsAtTenThousandCoins) {
  start_server();
  ZezozuRiziv::FundReceipt receipt;
  ::testing::internal::CaptureStdout();
  // A request for 20,000 coins is accepted but capped at 10,000. The uppercase address is stored
  // under the lowercase key.
  ASSERT_TRUE(server_->fund_metamask_account(kAddrDUpper, 20'000, receipt));
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, std::string("[RPC] Accreditati con successo 10000 RUZ all'indirizzo MetaMask: ") +
                         kAddrDUpper + "\n");
  // The receipt names the stored account, not the spelling that was passed in.
  EXPECT_EQ(receipt.account, kAddrD);
  EXPECT_EQ(receipt.coins, 10'000u);
  // D's 2,500 coins plus the capped 10,000.
  EXPECT_EQ(live_state().get_balance(kAddrD), 12'500 * kCoin);
  expect_saved();

  const Files before = files();
  for (const std::string& address : unusable_addresses()) {
    // Every unusable text is refused with the unusable-address message, and the files stay
    // unchanged.
    const ZezozuRiziv::LedgerResult refused = server_->fund_metamask_account(address, 1, receipt);
    EXPECT_FALSE(refused) << address;
    EXPECT_EQ(refused.error, ZezozuRiziv::kUnusableAddressMessage);
  }
  EXPECT_EQ(files(), before);
}

}  // namespace
