// The JSON-RPC's view of a real chain: blocks with their transactions,
// accounts at a block tag, and the fee history, on a chain the ledger wrote.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "eth_signing_support.h"
#include "json_rpc_fixture.h"

namespace {

using rozeve_test::call;
using rozeve_test::error_answer;
using rozeve_test::JsonRpcTest;
using rozeve_test::read_file_text;
using ZezozuRiziv::JsonDocument;
using ZezozuRiziv::JsonValue;

// One RUZ in atomic units. The balances in the cases below are written in these units and turned
// into wei text by wei() and wei_word().
constexpr uint64_t kCoin = 1'000'000;
// kRecipient receives the signer's transfer in block 1. kFresh is never funded by SetUp, so its
// first query about the current state is what credits it.
const std::string kRecipient = "0x7777777777777777777777777777777777777777";
const std::string kFresh = "0x00000000000000000000000000000000000f7e57";

// Builds the exact text of a successful answer so a whole reply can be compared byte for byte.
// `result` must already be JSON text, such as a quoted string from wei().
std::string ok_answer(const std::string& id, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}";
}

// Quoted hex wei for `atomic` units, in the form eth_getBalance and transaction values use.
std::string wei(uint64_t atomic) {
  return "\"" + ZezozuRiziv::json_rpc::to_hex_wei(atomic) + "\"";
}

// A word of an eth_call answer holding `atomic` units as wei.
std::string wei_word(uint64_t atomic) {
  // Drops the "0x" and pads on the left to 64 hex digits, one 32-byte word, with 64 minus the
  // digit count zeros.
  const std::string digits = ZezozuRiziv::json_rpc::to_hex_wei(atomic).substr(2);
  return "\"0x" + std::string(64 - digits.size(), '0') + digits + "\"";
}

// Genesis; 10 RUZ to the signer after it; block 1, the signer's wallet
// transfer of 1 RUZ; blocks 2 to 5, the signer's stakes of 1 RUZ each.
class ChainViewTest : public JsonRpcTest {
 protected:
  // Each step below becomes one block, so the heights the tests ask about follow from this order:
  // the credit before block 1, the transfer at 1, the stakes at 2 to 5.
  void SetUp() override {
    JsonRpcTest::SetUp();
    ZezozuRiziv::CommittedBlock done;
    ASSERT_TRUE(ledger().commit_genesis("RUZtreasury", done).ok);
    // The credit comes after genesis and before any other block, which is why height 0 already
    // shows the 10 RUZ.
    ASSERT_TRUE(ledger().credit(signer_.address(), 10 * kCoin).ok);
    // kWei * kCoin wei is exactly 1 RUZ, and nonce 0 is the signer's first.
    const std::string answer = rpc(call("eth_sendRawTransaction",
                                        "[\"" + signer_.legacy_transfer(0, kRecipient, kWei * kCoin) + "\"]"));
    ASSERT_NE(answer.find("\"result\":\"0x"), std::string::npos) << answer;
    // `"result":"` is 10 characters, and a hash is "0x" plus 64 hex digits, 66 in all.
    transfer_hash_ = answer.substr(answer.find("\"result\":\"") + 10, 66);
    // Four stakes of 1 RUZ, each committed as its own block, bring the chain to six blocks,
    // heights 0 to 5.
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(ledger().commit_stake(signer_.address(), kCoin, signer_.address(), done).ok);
    }
  }
  // Builds a new Ledger object over the fixture's storage and state at each call.
  ZezozuRiziv::Ledger ledger() { return ZezozuRiziv::Ledger(*storage_, state_); }

  // 10^12 wei per atomic unit, so one RUZ (10^6 units) is 10^18 wei.
  static constexpr uint64_t kWei = 1'000'000'000'000ULL;  // per atomic unit
  const rozeve_test::EthKey signer_{0x54};
  std::string transfer_hash_;
};

std::string text_of(const JsonValue& object, std::string_view key) {
  const std::optional<JsonValue> value = object.find(key);
  return value ? std::string(value->raw()) : "<none>";
}

// Three heights cover a mint, a wallet transfer and a stake, each checked in both block forms and
// against the transaction lookup.
TEST_F(ChainViewTest, BlocksListTheirTransactionsAsTheLookupsGiveThem) {
  const auto& chain = storage_->get_blocks_cached();
  // Genesis plus the five blocks SetUp wrote.
  ASSERT_EQ(chain.size(), 6u);
  const std::string signer = "\"" + signer_.address() + "\"";
  // The genesis mint comes from the zero address to no address with all 21,000,000 RUZ. The
  // transfer's value is 1 RUZ less the 2% fee, 980,000 units. A stake shows the signer sending 1
  // RUZ to no address.
  const struct {
    uint64_t height;
    std::string hash;  // the transaction's, as a wallet reads it
    std::string from, to, value, type;
  } cases[] = {
      // The genesis mint and a stake name accounts with no Ethereum form.
      {0, "0x" + chain[0].transactions[0].tx_hash, "\"0x0000000000000000000000000000000000000000\"",
       "null", wei(21'000'000 * kCoin), "\"0x0\""},
      {1, transfer_hash_, signer, "\"" + kRecipient + "\"", wei(980'000), "\"0x0\""},
      {2, "0x" + chain[2].transactions[0].tx_hash, signer, "null", wei(kCoin), "\"0x0\""},
  };
  // Each height is asked for twice: with false the block lists hashes only, with true it lists
  // each transaction in full.
  for (const auto& c : cases) {
    // to_hex_quantity gives the tag form, so height 2 becomes "0x2".
    const std::string height = "\"" + ZezozuRiziv::json_rpc::to_hex_quantity(c.height) + "\"";
    const std::string hashes_text = result_of(call("eth_getBlockByNumber", "[" + height + ",false]"));
    const auto hashes = JsonDocument::parse(hashes_text);
    ASSERT_TRUE(hashes) << hashes_text;
    const JsonValue block = hashes->root();
    // Every block here holds exactly one transaction, so the list is that one hash.
    EXPECT_EQ(text_of(block, "transactions"), "[\"" + c.hash + "\"]") << c.height;
    // 512 zero digits make an empty 256-byte logs bloom.
    EXPECT_EQ(text_of(block, "logsBloom"), "\"0x" + std::string(512, '0') + "\"");
    // The block's Merkle root over its one transaction: that hash itself.
    EXPECT_EQ(text_of(block, "transactionsRoot"), "\"" + c.hash + "\"") << c.height;
    // 0x4e20 is 20,000 gas, the same for the mint, the transfer and the stake.
    EXPECT_EQ(text_of(block, "gasUsed"), "\"0x4e20\"");

    // With true, each transaction as eth_getTransactionByHash gives it.
    const std::string by_hash = result_of(call("eth_getTransactionByHash", "[\"" + c.hash + "\"]"));
    const std::string full_text = result_of(call("eth_getBlockByNumber", "[" + height + ",true]"));
    const auto full = JsonDocument::parse(full_text);
    ASSERT_TRUE(full) << full_text;
    // The full form must embed the lookup's text byte for byte, not just the same content.
    EXPECT_EQ(text_of(full->root(), "transactions"), "[" + by_hash + "]") << c.height;
    const auto tx = JsonDocument::parse(by_hash);
    ASSERT_TRUE(tx) << by_hash;
    const JsonValue object = tx->root();
    EXPECT_EQ(text_of(object, "hash"), "\"" + c.hash + "\"");
    EXPECT_EQ(text_of(object, "blockNumber"), height);
    // Ties the transaction to the block it was read from by comparing their hashes.
    EXPECT_EQ(text_of(object, "blockHash"), text_of(block, "hash"));
    EXPECT_EQ(text_of(object, "transactionIndex"), "\"0x0\"");
    EXPECT_EQ(text_of(object, "from"), c.from) << c.height;
    EXPECT_EQ(text_of(object, "to"), c.to) << c.height;
    EXPECT_EQ(text_of(object, "value"), c.value) << c.height;
    EXPECT_EQ(text_of(object, "type"), c.type) << c.height;
  }
  // The same block by its hash, and the native transactions' signature
  // fields: no wallet signed them.
  const std::string by_hash =
      result_of(call("eth_getBlockByHash", "[\"0x" + chain[2].block_hash + "\",true]"));
  // By hash and by number must render the same block identically.
  EXPECT_EQ(by_hash, result_of(call("eth_getBlockByNumber", "[\"0x2\",true]")));
  // Zero v, r and s close the stake's object.
  EXPECT_NE(by_hash.find(",\"v\":\"0x0\",\"r\":\"0x0\",\"s\":\"0x0\"}"), std::string::npos) << by_hash;
}

// Balances, nonces and token balances at past heights are compared with sums done by hand. Only a
// query about the current state may credit a new wallet.
TEST_F(ChainViewTest, BlockTagsAreHonouredAndOnlyTheStateAsItIsWelcomes) {
  const std::string signer = signer_.address();
  // The same refusal comes for any tag that is neither a hex number nor one of the five labels.
  const std::string bad_tag = error_answer(
      "1", -32602,
      "Parametro del blocco non valido: serve un numero esadecimale o un'etichetta (latest, "
      "earliest, pending, safe, finalized)");
  // The chain ends at height 5, so 0x6 is the first height refused.
  const std::string past_tip = error_answer("1", -32602, "Blocco #6 inesistente: l'ultimo e' #5");
  // Call data for the token's balanceOf selector, with the 12 zero bytes that pad a 20-byte
  // address to a word. `token` appends the address digits without their "0x".
  const std::string balance_of = "{\"to\":\"0x1000000000000000000000000000000000000001\",\"data\":\"0x70a08231"
                                 "000000000000000000000000";
  // Params with the address and, when given, a tag. An empty tag sends the address alone.
  const auto account = [](const std::string& address, const std::string& tag) {
    return "[\"" + address + "\"" + (tag.empty() ? "" : "," + tag) + "]";
  };
  const auto token = [&](const std::string& address, const std::string& tag) {
    return "[" + balance_of + address.substr(2) + "\"}" + (tag.empty() ? "" : "," + tag) + "]";
  };
  // A snapshot of credits.dat, so the historical queries can be shown to write no credit.
  const std::string before_welcome = read_file_text(storage_->credits_path());
  // By hand: 10 RUZ credited after block 0; block 1 sends 1 RUZ (fee 0.02,
  // its validator share of 0.004 back to the sender); blocks 2 to 5 stake
  // 1 RUZ each.
  const struct {
    // From the sums above: 10,000,000 less the 1,000,000 sent plus the 4,000 share gives 9,004,000
    // at block 1. Each stake takes 1,000,000 more, leaving 7,004,000 at block 3 and 5,004,000 at
    // block 5. The nonce counts the transfer and each stake, reaching 5 at the tip.
    std::string method, params, answer;
  } cases[] = {
      {"eth_getBalance", account(signer, "\"earliest\""), ok_answer("1", wei(10 * kCoin))},
      {"eth_getBalance", account(signer, "\"0x0\""), ok_answer("1", wei(10 * kCoin))},
      {"eth_getBalance", account(signer, "\"0x1\""), ok_answer("1", wei(9'004'000))},
      {"eth_getBalance", account(signer, "\"0x3\""), ok_answer("1", wei(7'004'000))},
      {"eth_getBalance", account(signer, "\"0x5\""), ok_answer("1", wei(5'004'000))},
      {"eth_getBalance", account(signer, "\"safe\""), ok_answer("1", wei(5'004'000))},
      {"eth_getBalance", account(signer, "\"latest\""), ok_answer("1", wei(5'004'000))},
      {"eth_getBalance", account(kRecipient, "\"0x0\""), ok_answer("1", "\"0x0\"")},
      {"eth_getBalance", account(kRecipient, "\"0x1\""), ok_answer("1", wei(980'000))},
      {"eth_getTransactionCount", account(signer, "\"earliest\""), ok_answer("1", "\"0x0\"")},
      {"eth_getTransactionCount", account(signer, "\"0x1\""), ok_answer("1", "\"0x1\"")},
      {"eth_getTransactionCount", account(signer, "\"0x4\""), ok_answer("1", "\"0x4\"")},
      {"eth_getTransactionCount", account(signer, "\"pending\""), ok_answer("1", "\"0x5\"")},
      {"eth_getTransactionCount", account(signer, ""), ok_answer("1", "\"0x5\"")},
      {"eth_call", token(signer, "\"0x0\""), ok_answer("1", wei_word(10 * kCoin))},
      {"eth_call", token(signer, "\"0x2\""), ok_answer("1", wei_word(8'004'000))},
      {"eth_call", token(kRecipient, "\"earliest\""), ok_answer("1", wei_word(0))},
      // A new wallet asked about any block but the state as it now is: no credit.
      {"eth_getBalance", account(kFresh, "\"earliest\""), ok_answer("1", "\"0x0\"")},
      {"eth_getBalance", account(kFresh, "\"0x0\""), ok_answer("1", "\"0x0\"")},
      {"eth_getBalance", account(kFresh, "\"0x5\""), ok_answer("1", "\"0x0\"")},
      {"eth_getBalance", account(kFresh, "\"safe\""), ok_answer("1", "\"0x0\"")},
      {"eth_getBalance", account(kFresh, "\"finalized\""), ok_answer("1", "\"0x0\"")},
      // Past the last block, or no block at all.
      {"eth_getBalance", account(kFresh, "\"0x6\""), past_tip},
      {"eth_getBalance", account(kFresh, "\"bogus\""), bad_tag},
      {"eth_getBalance", account(kFresh, "5"), bad_tag},
      {"eth_getBalance", account(kFresh, "{\"blockNumber\":\"0x0\"}"), bad_tag},
      {"eth_getBalance", account(kFresh, "\"0x" + std::string(17, '1') + "\""), bad_tag},
      {"eth_getTransactionCount", account(signer, "\"0x6\""), past_tip},
      {"eth_getTransactionCount", account(signer, "\"bogus\""), bad_tag},
      {"eth_call", token(signer, "\"0xffffffffffffffff\""),
       error_answer("1", -32602, "Blocco #18446744073709551615 inesistente: l'ultimo e' #5")},
      {"eth_call", token(signer, "\"bogus\""), bad_tag},
      {"eth_call", "[{\"to\":\"0x1000000000000000000000000000000000000001\",\"data\":\"0x313ce567\"},\"0x6\"]",
       past_tip},
  };
  // Each answer is compared whole. No case asks about kFresh with a current-state tag, so none of
  // them may credit it.
  for (const auto& c : cases) EXPECT_EQ(rpc(call(c.method, c.params)), c.answer) << c.method << c.params;
  // kFresh still has no balance in memory.
  EXPECT_EQ(state_.get_balance(kFresh), 0u);
  // credits.dat is byte for byte as it was.
  EXPECT_EQ(read_file_text(storage_->credits_path()), before_welcome);

  // The state as it now is: latest, pending, or no tag, welcomes once.
  ::testing::internal::CaptureStdout();
  // "pending" counts as the current state. The first such query credits 100 RUZ and prints the
  // faucet line, which is captured here.
  EXPECT_EQ(rpc(call("eth_getBalance", account(kFresh, "\"pending\""))), ok_answer("1", wei(100 * kCoin)));
  ::testing::internal::GetCapturedStdout();
  // kFresh is already credited, so no tag and a null tag give the same balance with no second
  // credit.
  EXPECT_EQ(rpc(call("eth_getBalance", account(kFresh, ""))), ok_answer("1", wei(100 * kCoin)));
  EXPECT_EQ(rpc(call("eth_getBalance", account(kFresh, "null"))), ok_answer("1", wei(100 * kCoin)));
  // Made after block 5: block 5 as it stands holds it, block 4 does not.
  EXPECT_EQ(rpc(call("eth_getBalance", account(kFresh, "\"0x5\""))), ok_answer("1", wei(100 * kCoin)));
  EXPECT_EQ(rpc(call("eth_getBalance", account(kFresh, "\"0x4\""))), ok_answer("1", "\"0x0\""));
}

// A balance set directly in state_ is in neither blocks.dat nor credits.dat. Replaying the logs
// then cannot reach the live state, so any earlier height is refused with -32000 rather than
// answered with a wrong number.
TEST_F(ChainViewTest, APastTheLogsCannotProveIsAnsweredAsNotKept) {
  // A credit kept in state.json alone, as before credits.dat existed.
  state_.balances["0x00000000000000000000000000000000000000c1"] = 5 * kCoin;
  // Height 1 is below the tip, so answering would need the history to be rebuilt.
  const std::string answer = rpc(call("eth_getBalance", "[\"" + signer_.address() + "\",\"0x1\"]"));
  EXPECT_EQ(answer, error_answer("1", -32000,
                                 "Stato storico non conservato per il blocco #1: blocks.dat e "
                                 "credits.dat non ricostruiscono lo stato attuale (accrediti di "
                                 "prima di credits.dat registrati solo in state.json)"));
  // The last block is the live state, which needs no history.
  EXPECT_EQ(rpc(call("eth_getBalance", "[\"" + signer_.address() + "\",\"0x5\"]")),
            ok_answer("1", wei(5'004'000)));
}

TEST_F(ChainViewTest, FeeHistoryHasTheShapeAskedFor) {
  // The one value reported for every base fee and every reward below.
  const std::string fee = "\"0x3b9aca00\"";
  // "0x4" ending at latest covers heights 2 to 5, so the oldest is 0x2. A plain number 4 is taken
  // as a count, and ending at 0x3 it covers 0 to 3. A fractional percentile (10.5) is allowed, but
  // a fractional count (1.5) is not. "pending" ends at 5, as latest does.
  const struct {
    std::string params;
    std::string oldest;  // empty: refused
    // `blocks` is how many blocks the answer covers, and `percentiles` is how many reward entries
    // each block gets.
    size_t blocks = 0, percentiles = 0;
  } cases[] = {
      {"[\"0x4\",\"latest\",[25,50,75]]", "0x2", 4, 3},
      {"[4,\"0x3\",[]]", "0x0", 4, 0},
      {"[\"0x2\",\"0x4\",[10.5]]", "0x3", 2, 1},
      {"[\"0x1\",\"earliest\"]", "0x0", 1, 0},
      {"[\"0x1\",\"pending\",null]", "0x5", 1, 0},
      // More blocks than the chain holds: all of them.
      {"[\"0x400\",\"latest\",[0,100]]", "0x0", 6, 2},
      {"[\"0x0\",\"latest\",[50]]", ""},
      {"[]", ""},
      {"[\"four\",\"latest\"]", ""},
      {"[-1,\"latest\"]", ""},
      {"[1.5,\"latest\"]", ""},
      {"[\"0x4\",\"bogus\",[50]]", ""},
      {"[\"0x4\",\"0x6\",[50]]", ""},
      {"[\"0x4\",\"latest\",[50,25]]", ""},
      {"[\"0x4\",\"latest\",[101]]", ""},
      {"[\"0x4\",\"latest\",[-1]]", ""},
      {"[\"0x4\",\"latest\",[\"50\"]]", ""},
      {"[\"0x4\",\"latest\",{}]", ""},
  };
  for (const auto& c : cases) {
    // These params are refused for a zero count, empty params, a count that is not a hex string or
    // a whole non-negative number, an unknown tag, a height past the tip, percentiles out of
    // ascending order or outside 0 to 100, percentiles that are not numbers, or percentiles that
    // are not an array.
    const std::string answer = rpc(call("eth_feeHistory", c.params));
    if (c.oldest.empty()) {
      EXPECT_NE(answer.find("\"error\":{\"code\":-32602,"), std::string::npos) << c.params << answer;
      continue;
    }
    // For accepted params the request is sent again, and result_of gives the result member's text
    // to parse.
    const std::string history_text = result_of(call("eth_feeHistory", c.params));
    const auto history = JsonDocument::parse(history_text);
    ASSERT_TRUE(history) << c.params << answer;
    const JsonValue root = history->root();
    EXPECT_EQ(text_of(root, "oldestBlock"), "\"" + c.oldest + "\"") << c.params;
    // baseFeePerGas has one entry more than the blocks covered, so 4 blocks give five fees.
    std::string fees = "[" + fee;
    for (size_t i = 0; i < c.blocks; ++i) fees += "," + fee;
    EXPECT_EQ(text_of(root, "baseFeePerGas"), fees + "]") << c.params;
    const std::optional<JsonValue> ratios = root.find("gasUsedRatio");
    ASSERT_TRUE(ratios);
    // One ratio per block covered.
    ASSERT_EQ(ratios->size(), c.blocks) << c.params;
    for (const JsonValue& ratio : ratios->elements()) {
      // One transaction of 20,000 gas in a block of 2^53 - 1.
      EXPECT_NEAR(std::stod(std::string(ratio.raw())), 20'000.0 / 9007199254740991.0, 1e-25);
    }
    // With no percentiles the reward member is left out rather than sent empty.
    if (c.percentiles == 0) {
      EXPECT_FALSE(root.find("reward").has_value()) << c.params;
      continue;
    }
    // One fee per percentile in each row and one row per block, so 4 blocks with 3 percentiles
    // give four rows of three.
    std::string row = "[" + fee;
    for (size_t i = 1; i < c.percentiles; ++i) row += "," + fee;
    row += "]";
    std::string rewards = "[" + row;
    for (size_t i = 1; i < c.blocks; ++i) rewards += "," + row;
    EXPECT_EQ(text_of(root, "reward"), rewards + "]") << c.params;
  }
}

}  // namespace
