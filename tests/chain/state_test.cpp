/*
 * Checks State as the chain uses it: which check of validate_transaction refuses first and with
 * which message, how applying a transaction or a block moves balances, stakes and nonces, and that
 * a refused one leaves all three maps as they were. That includes one refused only because a
 * credit would pass the 64-bit limit. Most tests seed the public maps directly, build transactions
 * through the wallets or the raw constructor, and compare against a Snapshot taken before. The
 * last tests pin the state text: its exact form, the round trip, and which malformed pairs
 * deserialize drops while keeping their neighbours.
 */
#include "chain/state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "chain/accounts.h"
#include "chain/block.h"
#include "chain/transaction.h"
#include "chain/wallet.h"
#include "crypto/sha256.h"

namespace ZezozuRiziv {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kCoin = 1'000'000;
// The one message for a failed signature or hash check; the tests below expect it for several
// different causes, which validate_transaction reports alike.
const char kIntegrity[] = "Firma o integrita' della transazione non valida";

// A native address around any 36-character body: the checksum is all that
// makes it valid, so it can carry characters a real key never produces.
std::string forged_address(const std::string& body) {
  const std::string stem = "RUZ" + body;
  // The checksum is the first four characters of the double hash of "RUZ" plus the body, so a
  // 36-character body gives a 43-character address.
  return stem + RozeveCrypto::SHA256::double_hash_string(stem).substr(0, 4);
}

Transaction minting(TxType type, const std::string& sender, const std::string& recipient,
                    uint64_t amount) {
  // Fee 0, nonce 0 and a fixed timestamp, with no signature; MintingSkipsFeeNonceAndBalance shows
  // such transactions validate when their texts are plain.
  return Transaction(type, sender, recipient, amount, 0, 0, 1'700'000'000);
}

class StateTest : public ::testing::Test {
 protected:
  struct Snapshot {
    std::map<std::string, uint64_t> balances, staked, nonces;
  };

  // Copies the three maps by value, so later changes to state can be compared against them.
  Snapshot snapshot() const { return {state.balances, state.staked, state.nonces}; }
  void expect_unchanged(const Snapshot& before) const {
    EXPECT_EQ(state.balances, before.balances);
    EXPECT_EQ(state.staked, before.staked);
    EXPECT_EQ(state.nonces, before.nonces);
  }

  std::string validation_error(const Transaction& tx) const {
    std::string error;
    // An empty text stands for valid; error is read only when validation fails.
    return state.validate_transaction(tx, error) ? "" : error;
  }

  Wallet alice = Wallet::generate();
  Wallet bob = Wallet::generate();
  State state;
};

// ---- validation ----

struct ValidationCase {
  const char* name;
  TxType type;
  uint64_t amount;
  uint64_t fee;
  uint64_t nonce;
  uint64_t committed_nonce;
  uint64_t balance;
  bool has_stake_entry;
  uint64_t stake;
  const char* expected;  // empty: valid
};

class ValidationMessages : public StateTest,
                           public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationMessages, FirstFailingCheckGivesItsMessage) {
  const ValidationCase& c = GetParam();
  state.balances[alice.address()] = c.balance;
  // A committed nonce of 0 leaves no entry at all, so those cases also cover an account the map
  // has never seen.
  if (c.committed_nonce != 0) state.nonces[alice.address()] = c.committed_nonce;
  // Without has_stake_entry the account has no stake entry at all, which is what
  // UnstakeWithoutStakeEntry covers.
  if (c.has_stake_entry) state.staked[alice.address()] = c.stake;

  Transaction tx;
  switch (c.type) {
    case TxType::TRANSFER:
      tx = alice.create_transfer(bob.address(), c.amount, c.fee, c.nonce);
      break;
    case TxType::STAKE:
      tx = alice.create_stake(c.amount, c.fee, c.nonce);
      break;
    default:
      // Every other type in the table is UNSTAKE.
      tx = alice.create_unstake(c.amount, c.fee, c.nonce);
      break;
  }
  // The sentinel proves that a valid transaction leaves the error text as it was.
  std::string error = "untouched";
  const bool valid = state.validate_transaction(tx, error);
  if (std::string(c.expected).empty()) {
    EXPECT_TRUE(valid);
    EXPECT_EQ(error, "untouched");
  } else {
    EXPECT_FALSE(valid);
    EXPECT_EQ(error, c.expected);
  }
}

const char kFeeMsg[] = "Fee inferiore alla commissione minima richiesta dalla rete";
const char kTransferZero[] = "Importo di trasferimento deve essere maggiore di zero";
const char kTransferBalance[] = "Saldo insufficiente per coprire importo e commissione";
const char kStakeZero[] = "Importo di staking deve essere maggiore di zero";
const char kStakeBalance[] = "Saldo insufficiente per il deposito di stake e fee";
const char kUnstakeZero[] = "Importo di unstake deve essere maggiore di zero";
const char kUnstakeFee[] = "Saldo insufficiente per pagare la fee di unstake";
const char kUnstakeStake[] = "Stake depositato insufficiente per il ritiro richiesto";

// The cases follow the order of the checks: fee, then nonce, then amount and balance.
// TransferShortByOne holds kCoin + 999 against the kCoin + 1,000 it needs. TransferSumWrapsToSmall
// is refused although kMax - 500 plus 1,500 would wrap to 999, below its kCoin balance, so the sum
// is never compared wrapped. UnstakeExact pays only the fee of 1,000 from the balance while the
// kMax amount leaves the stake.
INSTANTIATE_TEST_SUITE_P(
    State, ValidationMessages,
    ::testing::Values(
        // The fee check comes before the nonce check.
        ValidationCase{"FeeBeforeNonce", TxType::TRANSFER, kCoin, 999, 5, 0, 10 * kCoin, false,
                       0, kFeeMsg},
        ValidationCase{"NonceMessage", TxType::TRANSFER, kCoin, 1'000, 5, 0, 10 * kCoin, false,
                       0, "Nonce non valido (atteso: 0, fornito: 5)"},
        ValidationCase{"NonceBehindCommitted", TxType::TRANSFER, kCoin, 1'000, 2, 1234567, 0,
                       false, 0, "Nonce non valido (atteso: 1234567, fornito: 2)"},
        // The nonce check comes before the balance check.
        ValidationCase{"NonceBeforeBalance", TxType::STAKE, kCoin, 1'000, 1, 0, 0, false, 0,
                       "Nonce non valido (atteso: 0, fornito: 1)"},
        ValidationCase{"TransferZero", TxType::TRANSFER, 0, 1'000, 0, 0, 0, false, 0,
                       kTransferZero},
        ValidationCase{"TransferShortByOne", TxType::TRANSFER, kCoin, 1'000, 0, 0,
                       kCoin + 999, false, 0, kTransferBalance},
        ValidationCase{"TransferExact", TxType::TRANSFER, kCoin, 1'000, 0, 0, kCoin + 1'000,
                       false, 0, ""},
        ValidationCase{"TransferLaterNonce", TxType::TRANSFER, kCoin, 1'000, 7, 7, 2 * kCoin,
                       false, 0, ""},
        // amount + fee wraps: it exceeds any balance, even the largest.
        ValidationCase{"TransferSumWraps", TxType::TRANSFER, kMax, 1'000, 0, 0, kMax, false, 0,
                       kTransferBalance},
        ValidationCase{"TransferSumWrapsToSmall", TxType::TRANSFER, kMax - 500, 1'500, 0, 0,
                       kCoin, false, 0, kTransferBalance},
        ValidationCase{"StakeZero", TxType::STAKE, 0, 1'000, 0, 0, 0, false, 0, kStakeZero},
        ValidationCase{"StakeShort", TxType::STAKE, kCoin, 1'000, 0, 0, kCoin, false, 0,
                       kStakeBalance},
        ValidationCase{"StakeSumWraps", TxType::STAKE, kMax, 1'000, 0, 0, kMax, false, 0,
                       kStakeBalance},
        ValidationCase{"StakeExact", TxType::STAKE, kCoin, 1'000, 0, 0, kCoin + 1'000, false, 0,
                       ""},
        ValidationCase{"UnstakeZero", TxType::UNSTAKE, 0, 1'000, 0, 0, 0, false, 0,
                       kUnstakeZero},
        ValidationCase{"UnstakeCannotPayFee", TxType::UNSTAKE, kCoin, 1'000, 0, 0, 999, true,
                       kCoin, kUnstakeFee},
        ValidationCase{"UnstakeWithoutStakeEntry", TxType::UNSTAKE, kCoin, 1'000, 0, 0,
                       10 * kCoin, false, 0, kUnstakeStake},
        ValidationCase{"UnstakeMoreThanStaked", TxType::UNSTAKE, kCoin, 1'000, 0, 0, 10 * kCoin,
                       true, kCoin - 1, kUnstakeStake},
        // Unstaking needs only the fee in the balance, not the amount.
        ValidationCase{"UnstakeExact", TxType::UNSTAKE, kMax, 1'000, 0, 0, 1'000, true, kMax,
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, TamperedTransactionFailsIntegrityFirst) {
  Transaction tx = alice.create_transfer(bob.address(), kCoin, 999, 3);
  // The fee of 999 and nonce 3 would each be refused as well, yet the integrity message is the one
  // given, so that check runs first.
  tx.amount += 1;  // hash no longer matches; every later check would fail too
  EXPECT_EQ(validation_error(tx), kIntegrity);
}

TEST_F(StateTest, MintingSkipsFeeNonceAndBalance) {
  for (TxType type : {TxType::COINBASE_REWARD, TxType::GENESIS}) {
    Transaction tx = minting(type, "COINBASE", bob.address(), 5 * kCoin);
    tx.nonce = 42;
    // The hash is computed again after the nonce changes, so integrity holds and nonce 42 is the
    // only oddity; minting is not held to any nonce.
    tx.tx_hash = tx.calculate_hash();
    EXPECT_EQ(validation_error(tx), "") << tx_type_to_string(type);
  }
}

TEST_F(StateTest, MintingCreditsRecipientWithoutNonce) {
  // "x" is no address at all, yet both minting types credit it.
  ASSERT_TRUE(state.apply_transaction(minting(TxType::COINBASE_REWARD, "COINBASE", "x", 7)));
  ASSERT_TRUE(state.apply_transaction(minting(TxType::GENESIS, "GENESIS", "x", 3)));
  EXPECT_EQ(state.get_balance("x"), 10u);
  // Neither the minting sender nor the recipient gets a nonce entry.
  EXPECT_TRUE(state.nonces.empty());
}

// ---- texts that would break a record or a state key ----

class RecordBreakingText : public StateTest, public ::testing::WithParamInterface<char> {};

TEST_P(RecordBreakingText, RefusedInSenderOrRecipientOfEveryType) {
  const char bad = GetParam();
  // The character sits inside the text, so a check of only its ends would miss it.
  const std::string text = std::string("ab") + bad + "cd";

  EXPECT_EQ(validation_error(minting(TxType::COINBASE_REWARD, text, "x", 1)), kIntegrity);
  EXPECT_EQ(validation_error(minting(TxType::COINBASE_REWARD, "COINBASE", text, 1)), kIntegrity);
  // These minting transactions validate when their texts are plain, so the character alone causes
  // each refusal.
  EXPECT_EQ(validation_error(minting(TxType::GENESIS, "GENESIS", text, 1)), kIntegrity);

  // The recipient of a stake is not an address rule's business, only ours.
  state.balances[alice.address()] = 10 * kCoin;
  // Built by hand so the recipient can be any text; verify succeeds, so the signature is not the
  // reason for the refusal.
  Transaction stake(TxType::STAKE, alice.address(), text, kCoin, 1'000, 0, 0);
  stake.sign(alice.private_key());
  ASSERT_TRUE(stake.verify());
  EXPECT_EQ(validation_error(stake), kIntegrity);

  // A native address body must be hex, so a forged one with a matching
  // checksum no longer verifies.
  const std::string sender = forged_address(std::string(17, 'a') + bad + std::string(18, 'a'));
  state.balances[sender] = 10 * kCoin;
  Transaction transfer(TxType::TRANSFER, sender, bob.address(), kCoin, 1'000, 0, 0);
  transfer.sign("any key");
  EXPECT_FALSE(transfer.verify());
  EXPECT_EQ(validation_error(transfer), kIntegrity);
  // apply_transaction refuses it as well, and bob is credited nothing.
  EXPECT_FALSE(state.apply_transaction(transfer));
  EXPECT_EQ(state.get_balance(bob.address()), 0u);
}

INSTANTIATE_TEST_SUITE_P(State, RecordBreakingText,
                         ::testing::Values('"', '{', '}', ',', ':', '\n', '\r', '\t', '\x01',
                                           '\x1f', '\0'));

TEST_F(StateTest, ForgedAddressWithPlainBodyIsAccepted) {
  // Control case for the above: the refusal comes from the character alone.
  const std::string sender = forged_address(std::string(36, 'a'));
  state.balances[sender] = 10 * kCoin;
  Transaction transfer(TxType::TRANSFER, sender, bob.address(), kCoin, 1'000, 0, 0);
  // Signed the same way as the forged transfer above, with a body of plain 'a' characters instead.
  transfer.sign("any key");
  EXPECT_EQ(validation_error(transfer), "");
}

// ---- applying transactions ----

TEST_F(StateTest, TransferMovesAmountAndChargesFee) {
  state.balances[alice.address()] = 10 * kCoin;
  ASSERT_TRUE(state.apply_transaction(alice.create_transfer(bob.address(), 3 * kCoin, 2'000, 0)));
  // Ten coins less three, less the fee of 2,000; bob's nonce stays 0 because only the sender's
  // moves.
  EXPECT_EQ(state.get_balance(alice.address()), 7 * kCoin - 2'000);
  EXPECT_EQ(state.get_balance(bob.address()), 3 * kCoin);
  EXPECT_EQ(state.get_nonce(alice.address()), 1u);
  EXPECT_EQ(state.get_nonce(bob.address()), 0u);
}

TEST_F(StateTest, TransferToSelfCostsOnlyTheFee) {
  // The amount never really leaves, so a full balance cannot overflow.
  state.balances[alice.address()] = kMax;
  ASSERT_TRUE(
      state.apply_transaction(alice.create_transfer(alice.address(), kMax - 1'000, 1'000, 0)));
  // kMax - 1,000 sent to itself plus the fee of 1,000 spends exactly kMax, and only the fee is
  // gone afterwards.
  EXPECT_EQ(state.get_balance(alice.address()), kMax - 1'000);
  EXPECT_EQ(state.get_nonce(alice.address()), 1u);
}

TEST_F(StateTest, StakeAndUnstakeMoveBetweenBalanceAndStake) {
  state.balances[alice.address()] = 2'000 * kCoin;
  ASSERT_TRUE(state.apply_transaction(alice.create_stake(1'500 * kCoin, 1'000, 0)));
  EXPECT_EQ(state.get_balance(alice.address()), 500 * kCoin - 1'000);
  EXPECT_EQ(state.get_stake(alice.address()), 1'500 * kCoin);
  ASSERT_TRUE(state.apply_transaction(alice.create_unstake(500 * kCoin, 1'000, 1)));
  // 500 coins - 1,000 after the stake, plus 500 coins back and another 1,000 fee: 1,000 coins -
  // 2,000.
  EXPECT_EQ(state.get_balance(alice.address()), 1'000 * kCoin - 2'000);
  EXPECT_EQ(state.get_stake(alice.address()), 1'000 * kCoin);
  EXPECT_EQ(state.get_nonce(alice.address()), 2u);
}

TEST_F(StateTest, InvalidTransactionChangesNothing) {
  state.balances[alice.address()] = kCoin;
  const Snapshot before = snapshot();
  // A balance of exactly kCoin cannot also pay the fee of 1,000.
  EXPECT_FALSE(state.apply_transaction(alice.create_transfer(bob.address(), kCoin, 1'000, 0)));
  expect_unchanged(before);
}

TEST_F(StateTest, CreditThatWouldOverflowChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<Transaction()> make;
  };
  // Each case overflows by a few units: bob's kMax + 1; a stake of kMax + 1; kMax - 1,000 fee +
  // 2,000 unstaked is kMax + 1,000; and kMax - 1 + 2 for the minted coins.
  const std::vector<Case> cases = {
      {"recipient balance",
       [&] {
         state.balances[alice.address()] = 10 * kCoin;
         state.balances[bob.address()] = kMax;
       },
       [&] { return alice.create_transfer(bob.address(), 1, 1'000, 0); }},
      {"stake",
       [&] {
         state.balances[alice.address()] = 10 * kCoin;
         state.staked[alice.address()] = kMax;
       },
       [&] { return alice.create_stake(1, 1'000, 0); }},
      {"balance after unstake",
       [&] {
         state.balances[alice.address()] = kMax;
         state.staked[alice.address()] = 5'000;
       },
       [&] { return alice.create_unstake(2'000, 1'000, 0); }},
      {"minting recipient",
       [&] { state.balances["x"] = kMax - 1; },
       [&] { return minting(TxType::COINBASE_REWARD, "COINBASE", "x", 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case, so no case's entries reach the next.
    state = State();
    c.prepare();
    const Transaction tx = c.make();
    std::string error;
    // Validation passes, so the refusal below comes only from apply_transaction's own check of the
    // credit.
    ASSERT_TRUE(state.validate_transaction(tx, error)) << error;
    const Snapshot before = snapshot();
    EXPECT_FALSE(state.apply_transaction(tx));
    expect_unchanged(before);
  }
}

TEST_F(StateTest, CreditUpToTheLimitIsApplied) {
  state.balances[alice.address()] = 10 * kCoin;
  state.balances[bob.address()] = kMax - 1;
  // kMax - 1 + 1 lands exactly on kMax, which is still allowed.
  EXPECT_TRUE(state.apply_transaction(alice.create_transfer(bob.address(), 1, 1'000, 0)));
  EXPECT_EQ(state.get_balance(bob.address()), kMax);
}

// ---- applying blocks ----

Block make_block(uint64_t index, const std::string& validator, std::vector<Transaction> txs) {
  // Every block links to 64 zeros; apply_block takes blocks of index 1 and 2 with this link in the
  // tests below, so the state does not check it.
  return Block(index, std::string(64, '0'), validator, txs, 1'700'000'100);
}

// A block credits the shares of the fee each sender paid: the rule's own
// when the fee is the rule's total, else that fee in the same proportions.
// Either way the block moves coins and makes none.
TEST_F(StateTest, FeeSharesSplitWhatTheSenderPaid) {
  struct Case {
    uint64_t fee;
    uint64_t treasury, incubator, burn, validator;
  };
  // The rule's total splits 40, 30, 10 and 20 percent, and 5,000 splits the same way. For 30,001
  // the treasury, incubator and validator take 12,000, 9,000 and 6,000, and burn takes the
  // remaining 3,001.
  const Case cases[] = {
      {20'000, 8'000, 6'000, 2'000, 4'000},  // the rule's total for 1 coin
      {5'000, 2'000, 1'500, 500, 1'000},     // less: nothing credited that was not paid
      {30'001, 12'000, 9'000, 3'001, 6'000},  // more: all of it shared
  };
  const std::string validator = "RUZvalidator";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fee);
    state = State();
    state.balances[alice.address()] = 10 * kCoin;
    // Circulating counts balances and stakes, so moving the fee to the four accounts leaves it
    // unchanged.
    const uint64_t coins_before = state.get_total_circulating();
    Block block = make_block(1, validator, {alice.create_transfer(bob.address(), kCoin, c.fee, 0)});
    ASSERT_TRUE(state.apply_block(block, 0));
    EXPECT_EQ(state.get_balance(alice.address()), 10 * kCoin - kCoin - c.fee);
    EXPECT_EQ(state.get_balance(bob.address()), kCoin);
    EXPECT_EQ(state.get_balance(kFeeTreasuryAddress), c.treasury);
    EXPECT_EQ(state.get_balance(kIncubatorAddress), c.incubator);
    EXPECT_EQ(state.get_balance(kBurnAddress), c.burn);
    EXPECT_EQ(state.get_balance(validator), c.validator);
    EXPECT_EQ(state.get_total_circulating(), coins_before);
  }
}

TEST_F(StateTest, ValidatorGetsSharesOfEveryTransactionPlusReward) {
  state.balances[alice.address()] = 10 * kCoin;
  Block block = make_block(2, "RUZv", {alice.create_transfer(bob.address(), kCoin, 1'000, 0),
                                       alice.create_transfer(bob.address(), 2 * kCoin, 1'000, 1),
                                       minting(TxType::COINBASE_REWARD, "COINBASE", "RUZv", 1)});
  // Each fee of 1,000 gives the validator 200 and the treasury 400; the reward of 2,000,000 is
  // added on top.
  ASSERT_TRUE(state.apply_block(block, 2'000'000));
  // 200 + 200 in shares of the two fees paid, 2 coins of reward and the minted unit.
  EXPECT_EQ(state.get_balance("RUZv"), 200u + 200u + 2'000'000u + 1u);
  EXPECT_EQ(state.get_balance(kFeeTreasuryAddress), 800u);
}

TEST_F(StateTest, NoValidatorCreditAtIndexZeroOrWithoutValidator) {
  state.balances[alice.address()] = 10 * kCoin;
  ASSERT_TRUE(state.apply_block(
      make_block(0, "RUZv", {alice.create_transfer(bob.address(), kCoin, 1'000, 0)}), 5 * kCoin));
  ASSERT_TRUE(state.apply_block(
      make_block(1, "", {alice.create_transfer(bob.address(), kCoin, 1'000, 1)}), 5 * kCoin));
  EXPECT_EQ(state.balances.count("RUZv"), 0u);
  EXPECT_EQ(state.balances.count(""), 0u);
  // The treasury still gets 400 from each fee: only the validator's credit is skipped.
  EXPECT_EQ(state.get_balance(kFeeTreasuryAddress), 800u);
}

TEST_F(StateTest, AllMintingBlockCreatesValidatorEntryWithZero) {
  ASSERT_TRUE(state.apply_block(
      make_block(1, "RUZv", {minting(TxType::COINBASE_REWARD, "COINBASE", "RUZm", kCoin)}), 0));
  // An entry holding 0 is made even though nothing was earned.
  ASSERT_EQ(state.balances.count("RUZv"), 1u);
  EXPECT_EQ(state.get_balance("RUZv"), 0u);
  // Minting pays no fee shares.
  EXPECT_EQ(state.balances.count(kFeeTreasuryAddress), 0u);
  EXPECT_EQ(state.balances.count(kBurnAddress), 0u);
}

TEST_F(StateTest, GenesisBlockCreditsTreasury) {
  ASSERT_TRUE(state.apply_block(Block::create_genesis_block(alice.address()), 0));
  EXPECT_EQ(state.get_balance(alice.address()), kGenesisSupply);
  // The genesis supply goes to the treasury alone; no other account gets an entry.
  EXPECT_EQ(state.balances.size(), 1u);
}

TEST_F(StateTest, BlockIsAllOrNothing) {
  const std::string full = forged_address(std::string(36, 'f'));
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<Transaction()> second;  // follows a valid 1-coin transfer
    uint64_t reward;
  };
  // With a fee of 1,000, burn at kMax - 150 fits 100 but not 200, and the treasury at kMax - 500
  // fits 400 but not 800. The validator at kMax - 300 cannot take 400, and a reward of kMax - 300
  // plus 400 overflows.
  const std::vector<Case> cases = {
      {"second transaction invalid", [] {},
       [&] { return alice.create_transfer(bob.address(), kCoin, 1'000, 5); }, 0},
      {"second transaction overflows a credit", [&] { state.balances[full] = kMax; },
       [&] { return alice.create_transfer(full, kCoin, 1'000, 1); }, 0},
      {"second stake overflows", [&] { state.staked[alice.address()] = kMax - kCoin + 1; },
       [&] { return alice.create_stake(kCoin, 1'000, 1); }, 0},
      // Each fee of 1,000 shares 400, 300, 200 and 100: the first
      // transaction's share fits, the second's does not.
      {"fee share overflows the burn account",
       [&] { state.balances[kBurnAddress] = kMax - 150; },
       [&] { return alice.create_transfer(bob.address(), kCoin, 1'000, 1); }, 0},
      {"fee share overflows the treasury",
       [&] { state.balances[kFeeTreasuryAddress] = kMax - 500; },
       [&] { return alice.create_transfer(bob.address(), kCoin, 1'000, 1); }, 0},
      {"validator credit overflows", [&] { state.balances["RUZv"] = kMax - 300; },
       [&] { return alice.create_stake(kCoin, 1'000, 1); }, 0},
      {"validator total plus reward overflows", [] {},
       [&] { return alice.create_transfer(bob.address(), kCoin, 1'000, 1); }, kMax - 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = State();
    state.balances[alice.address()] = 10 * kCoin;
    state.balances[kFeeTreasuryAddress] = 77;
    state.staked[alice.address()] = 3 * kCoin;
    state.nonces[bob.address()] = 4;
    // prepare runs after the common seeding, so a case can overwrite it, as the treasury and stake
    // cases do.
    c.prepare();
    const Snapshot before = snapshot();
    Block block = make_block(1, "RUZv",
                             {alice.create_transfer(bob.address(), kCoin, 1'000, 0), c.second()});
    // The first transfer is valid on its own, yet none of its moves remain when the maps are
    // compared with the snapshot.
    EXPECT_FALSE(state.apply_block(block, c.reward));
    expect_unchanged(before);
  }
}

TEST_F(StateTest, BlockAppliesWhenEveryCreditFits) {
  // The same block as above with room everywhere, so the failures are the
  // overflows and not something else.
  state.balances[alice.address()] = 10 * kCoin;
  // Burn at kMax - 200 takes two shares of 100; RUZv at kMax - 405 takes two of 200 and the reward
  // of 5; both end on kMax.
  state.balances[kBurnAddress] = kMax - 200;
  state.balances["RUZv"] = kMax - 400 - 5;
  Block block = make_block(1, "RUZv", {alice.create_transfer(bob.address(), kCoin, 1'000, 0),
                                       alice.create_stake(kCoin, 1'000, 1)});
  ASSERT_TRUE(state.apply_block(block, 5));
  EXPECT_EQ(state.get_balance(kBurnAddress), kMax);
  EXPECT_EQ(state.get_balance("RUZv"), kMax);
  EXPECT_EQ(state.get_stake(alice.address()), kCoin);
  EXPECT_EQ(state.get_nonce(alice.address()), 2u);
}

// ---- totals and validators ----

TEST_F(StateTest, GettersDoNotCreateEntries) {
  // Reading a missing account gives 0 without inserting, unlike the maps' own operator[].
  EXPECT_EQ(state.get_balance("nobody"), 0u);
  EXPECT_EQ(state.get_stake("nobody"), 0u);
  EXPECT_EQ(state.get_nonce("nobody"), 0u);
  EXPECT_TRUE(state.balances.empty());
  EXPECT_TRUE(state.staked.empty());
  EXPECT_TRUE(state.nonces.empty());
}

TEST_F(StateTest, TotalsSumAndSaturate) {
  state.balances = {{"a", 5}, {"b", 7}};
  state.staked = {{"a", 100}, {"c", 1}};
  EXPECT_EQ(state.get_total_staked(), 101u);
  // 5 + 7 in balances and 100 + 1 in stakes: circulating counts both.
  EXPECT_EQ(state.get_total_circulating(), 113u);

  state.balances["d"] = kMax;
  // The sum stops at kMax instead of wrapping.
  EXPECT_EQ(state.get_total_circulating(), kMax);
  EXPECT_EQ(state.get_total_staked(), 101u);
  state.staked["e"] = kMax;
  EXPECT_EQ(state.get_total_staked(), kMax);
}

TEST_F(StateTest, ActiveValidatorsFromOneThousandCoinsInAddressOrder) {
  // With kCoin at 1,000,000 units, the bar of 1,000 coins is 1,000,000,000: c falls one unit short
  // and d holds nothing.
  state.staked = {{"b", 1'000'000'000}, {"a", 5'000'000'000}, {"c", 999'999'999}, {"d", 0}};
  const std::vector<std::pair<std::string, uint64_t>> expected = {{"a", 5'000'000'000},
                                                                  {"b", 1'000'000'000}};
  EXPECT_EQ(state.get_active_validators(), expected);
}

// ---- state text ----

TEST(StateText, ExactTextOfSmallState) {
  State state;
  state.balances = {{"RUZb", 5}, {"abc", 2}, {"ab", 1}, {"0xdead", 0}};
  state.staked = {{"RUZb", 18'446'744'073'709'551'615ULL}};
  state.nonces = {{"RUZb", 3}};
  // Keys come out in byte order ("0xdead", "RUZb", "ab", "abc"), zero values included, and the
  // largest uint64_t is written in full.
  EXPECT_EQ(state.serialize(),
            "{\"balances\":{\"0xdead\":0,\"RUZb\":5,\"ab\":1,\"abc\":2},"
            "\"staked\":{\"RUZb\":18446744073709551615},\"nonces\":{\"RUZb\":3}}");
}

TEST(StateText, EmptyState) {
  EXPECT_EQ(State().serialize(), "{\"balances\":{},\"staked\":{},\"nonces\":{}}");
  const State read = State::deserialize("{\"balances\":{},\"staked\":{},\"nonces\":{}}");
  EXPECT_TRUE(read.balances.empty());
  EXPECT_TRUE(read.staked.empty());
  EXPECT_TRUE(read.nonces.empty());
}

TEST(StateText, RoundTrip) {
  State state;
  for (int i = 0; i < 50; ++i) {
    const std::string address = "RUZ" + std::to_string(i * 7919);
    state.balances[address] = static_cast<uint64_t>(i) * 1'234'567;
    // Every third address stakes near kMax, testing twenty-digit values; every second gets a
    // nonce.
    if (i % 3 == 0) state.staked[address] = kMax - static_cast<uint64_t>(i);
    if (i % 2 == 0) state.nonces[address] = static_cast<uint64_t>(i);
  }
  // A named account at 0 must survive the round trip as well.
  state.balances[kRewardPoolAddress] = 0;
  const State read = State::deserialize(state.serialize());
  EXPECT_EQ(read.balances, state.balances);
  EXPECT_EQ(read.staked, state.staked);
  EXPECT_EQ(read.nonces, state.nonces);
  EXPECT_EQ(read.serialize(), state.serialize());
}

TEST(StateText, UnreadablePairsAreDroppedNeighboursSurvive) {
  const State read = State::deserialize(
      "{\"balances\":{\"a\":1,\"b\":x5,\"c\":2,\"d\":-1,\"e\":3,"
      "\"f\":18446744073709551616,\"g\":4,\"h\":+5,\"i\": 7,\"j\":8abc,\"k\":,"
      "\"l\":18446744073709551615},"
      "\"staked\":{\"s\":-0,\"t\":9},\"nonces\":{\"n\":1}}");
  const std::map<std::string, uint64_t> balances = {
      {"a", 1}, {"c", 2}, {"e", 3}, {"g", 4}, {"i", 7}, {"j", 8}, {"l", kMax}};
  EXPECT_EQ(read.balances, balances);
  EXPECT_EQ(read.staked, (std::map<std::string, uint64_t>{{"t", 9}}));
  EXPECT_EQ(read.nonces, (std::map<std::string, uint64_t>{{"n", 1}}));
}

TEST(StateText, MissingSectionsAndRepeatedNames) {
  // Sections may come in any order, a repeated name keeps its last value, and a missing section is
  // empty.
  const State read = State::deserialize("{\"nonces\":{\"n\":1,\"n\":2},\"balances\":{\"a\":3}}");
  EXPECT_EQ(read.balances, (std::map<std::string, uint64_t>{{"a", 3}}));
  EXPECT_TRUE(read.staked.empty());
  EXPECT_EQ(read.nonces, (std::map<std::string, uint64_t>{{"n", 2}}));

  EXPECT_TRUE(State::deserialize("").balances.empty());
  // A section without its closing brace gives nothing, not even the complete pair a:1.
  EXPECT_TRUE(State::deserialize("{\"balances\":{\"a\":1").balances.empty());  // no '}'
}

TEST(StateText, LastPairWithoutCommaRunsToEndOfSection) {
  const State read = State::deserialize("{\"balances\":{ \"a\" : 12 , \"b\":34}}");
  // Spaces around names, colons and commas are skipped, and the last pair ends at the section's
  // brace.
  EXPECT_EQ(read.balances, (std::map<std::string, uint64_t>{{"a", 12}, {"b", 34}}));
}

}  // namespace
}  // namespace ZezozuRiziv
