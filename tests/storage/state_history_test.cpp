/*
 * Tests that StateHistory answers an account's balance and nonce at a past block height by
 * replaying the block and credit logs, checked against figures worked out by hand. A fixture puts
 * a fresh Storage in a scratch directory, builds a State and a ChainLock, hands all three to a
 * StateHistory, and commits genesis. Helpers then commit transfers, stakes and credits through a
 * Ledger over that same storage and state, so the history sees every write. The cases cover
 * growing logs, long replays split into steps, rolled-back writes, a concurrent writer, state the
 * logs cannot rebuild, a damaged or briefly unreadable credits log, and large blocks.
 */
#include "storage/state_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "chain/accounts.h"
#include "chain/tokenomics.h"
#include "chain/wallet.h"
#include "ledger_test_support.h"
#include "storage/ledger.h"

namespace fs = std::filesystem;

namespace ZezozuRiziv {
namespace {

// Amounts are in base units: one coin is a million, so a fee of 0.02 coin is 20'000.
constexpr uint64_t kCoin = 1'000'000;
const std::string kTreasury = "RUZgenesistreasury";
const std::string kAlice = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kBob = "0xbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kCarol = "0xcccccccccccccccccccccccccccccccccccccccc";
const std::string kDave = "0xdddddddddddddddddddddddddddddddddddddddd";

using Account = StateHistory::Account;
using Outcome = StateHistory::Outcome;

class StateHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rozeve_test::scratch_path("rozeve_state_history_");
    storage_ = std::make_unique<Storage>((dir_ / "data").string());
    // The history gets the same storage, state and lock the ledger helpers use, so it reads what
    // they commit.
    history_ = std::make_unique<StateHistory>(*storage_, state_, chain_lock_);
    CommittedBlock genesis;
    // Genesis is block 0; the height-0 figures for the treasury and reward pool below come from
    // it.
    ASSERT_TRUE(ledger().commit_genesis(kTreasury, genesis).ok);
  }
  void TearDown() override {
    // history_ goes first, since it was built over *storage_.
    history_.reset();
    storage_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Each call builds a Ledger over the shared storage and state.
  Ledger ledger() { return Ledger(*storage_, state_); }
  void transfer(const std::string& from, const std::string& to, uint64_t amount) {
    CommittedBlock done;
    // ++hashes_ passes a new number on each call.
    ASSERT_TRUE(ledger().commit_wallet_transfer(rozeve_test::wallet_transfer(state_, from, to, amount, ++hashes_),
                                                done).ok);
  }
  void stake(const std::string& account, uint64_t amount) {
    CommittedBlock done;
    ASSERT_TRUE(ledger().commit_stake(account, amount, account, done).ok);
  }
  StateHistory::Answer at(const std::string& key, uint64_t height) {
    return history_->account_at(key, height);
  }

  fs::path dir_;
  std::unique_ptr<Storage> storage_;
  State state_;
  ChainLock chain_lock_;
  std::unique_ptr<StateHistory> history_;
  int hashes_ = 0;
};

TEST_F(StateHistoryTest, EveryPastBlockIsAnsweredAsItStood) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);          // after block 0
  transfer(kAlice, kBob, kCoin);                                 // block 1
  ASSERT_TRUE(ledger().credit_in_request(kBob, 100 * kCoin).ok);  // after block 1
  stake(kAlice, 5 * kCoin);                                      // block 2
  ASSERT_TRUE(ledger().unstake(kAlice, 2 * kCoin).ok);           // after block 2
  transfer(kBob, kAlice, 10 * kCoin);                            // block 3

  // By hand: 1 RUZ pays a fee of 0.02 (0.004 of it to the validator, here
  // the sender); 10 RUZ pays 0.2 (0.04). A credit line counts at the block
  // it follows.
  const struct {
    std::string key;
    uint64_t height;
    Account expected;
  } cases[] = {
      {kTreasury, 0, {20'500'000 * kCoin, 0}},
      {kRewardPoolAddress, 0, {500'000 * kCoin, 0}},
      {kAlice, 0, {10 * kCoin, 0}},
      {kBob, 0, {0, 0}},
      {kAlice, 1, {9'004'000, 1}},
      {kBob, 1, {100'980'000, 0}},
      {kAlice, 2, {6'004'000, 2}},  // 4.004 after the stake, 2 back by the unstake
      {kBob, 2, {100'980'000, 0}},
      {kAlice, 3, {15'804'000, 2}},
      {kBob, 3, {91'020'000, 1}},
      {kFeeTreasuryAddress, 0, {0, 0}},
      {kFeeTreasuryAddress, 1, {8'000, 0}},
      {kFeeTreasuryAddress, 3, {88'000, 0}},
      {kCarol, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    const StateHistory::Answer answer = at(c.key, c.height);
    ASSERT_EQ(answer.outcome, Outcome::kFound) << c.key << " " << answer.why;
    EXPECT_EQ(answer.account, c.expected) << c.key << " at " << c.height;
  }
  // The last block's figures are the live state's.
  EXPECT_EQ(at(kAlice, 3).account, (Account{state_.get_balance(kAlice), state_.get_nonce(kAlice)}));
  // A height past the tip gives kNoBlock, not an account.
  EXPECT_EQ(at(kAlice, 4).outcome, Outcome::kNoBlock);

  // It follows the logs as they grow.
  ASSERT_TRUE(ledger().credit(kCarol, 3 * kCoin).ok);
  transfer(kCarol, kDave, kCoin);  // block 4
  // Carol's credit after block 3 counts at block 3. At block 4 she has paid 1'000'000 and got
  // 4'000 back as validator.
  EXPECT_EQ(at(kCarol, 3).account, (Account{3 * kCoin, 0}));
  EXPECT_EQ(at(kCarol, 4).account, (Account{2'004'000, 1}));
  EXPECT_EQ(at(kDave, 4).account, (Account{980'000, 0}));
  // An older answer is unchanged by the new appends.
  EXPECT_EQ(at(kAlice, 2).account, (Account{6'004'000, 2}));
}

TEST_F(StateHistoryTest, ALongLogIsReplayedInStepsToTheSameFigures) {
  ASSERT_TRUE(ledger().credit(kAlice, kCoin).ok);
  // Blocks and credit lines well past two steps of the replay, in one sync.
  constexpr uint64_t kBlocks = 2 * StateHistory::kReplayStep + 300;
  {
    // The batch keeps all these commits in one sync, which close() makes at the end.
    RequestBatch batch(*storage_, state_, chain_lock_);
    for (uint64_t i = 1; i <= kBlocks; ++i) {
      stake(kAlice, 1);  // block i
      if (i % 100 == 0) {
        ASSERT_TRUE(ledger().credit_in_request(kBob, 1'000).ok);
      }
    }
    ASSERT_TRUE(batch.close().ok);
  }
  for (const uint64_t height : {uint64_t{0}, uint64_t{1}, uint64_t{99}, uint64_t{100},
                                uint64_t{1024}, uint64_t{1500}, kBlocks - 1, kBlocks}) {
    // Each stake of 1 unit takes one off Alice's balance and adds one to her nonce, so at height h
    // she has kCoin − h with nonce h. Bob gains 1'000 with the credit after every hundredth block,
    // e.g. 15 credits by 1500 give 15'000.
    EXPECT_EQ(at(kAlice, height).account, (Account{kCoin - height, height})) << height;
    EXPECT_EQ(at(kBob, height).account, (Account{1'000 * (height / 100), 0})) << height;
  }
}

TEST_F(StateHistoryTest, ChangesTakenBackFromTheLogsAreForgotten) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);
  transfer(kAlice, kBob, kCoin);  // block 1
  ASSERT_EQ(at(kAlice, 1).account, (Account{9'004'000, 1}));
  // Appended, read by the history, then undone by a failed sync.
  const auto undone = [&](const std::function<void()>& changes) {
    // Everything appended in changes() belongs to this batch until close().
    RequestBatch batch(*storage_, state_, chain_lock_);
    changes();
    // With syncs failing, close() fails and what the batch appended is taken back.
    storage_->fail_syncs(true);
    EXPECT_FALSE(batch.close().ok);
    storage_->fail_syncs(false);
  };

  // A credit line alone, then another of the same length in its place.
  undone([&] {
    ASSERT_TRUE(ledger().credit_in_request(kCarol, 7 * kCoin).ok);
    // The history has already read the line that is about to be undone.
    ASSERT_EQ(at(kCarol, 1).account, (Account{7 * kCoin, 0}));
  });
  // Dave's line takes the place of Carol's, so the history must drop what it read of hers.
  ASSERT_TRUE(ledger().credit(kDave, 9 * kCoin).ok);
  EXPECT_EQ(at(kCarol, 1).account, (Account{0, 0}));
  EXPECT_EQ(at(kDave, 1).account, (Account{9 * kCoin, 0}));

  // A credit line and a block, then others in their places.
  undone([&] {
    ASSERT_TRUE(ledger().credit_in_request(kCarol, 7 * kCoin).ok);
    transfer(kAlice, kCarol, 2 * kCoin);  // block 2
    // The 7'000'000 credit plus 2'000'000 less the 40'000 fee.
    ASSERT_EQ(at(kCarol, 2).account, (Account{8'960'000, 0}));
  });
  ASSERT_TRUE(ledger().credit(kBob, 3 * kCoin).ok);
  // Dave's block gets height 2, since the failed block 2 did not stay.
  transfer(kDave, kBob, kCoin);  // block 2 again
  EXPECT_EQ(at(kCarol, 2).account, (Account{0, 0}));
  EXPECT_EQ(at(kAlice, 2).account, (Account{9'004'000, 1}));
  EXPECT_EQ(at(kDave, 2).account, (Account{8'004'000, 1}));
  // Bob: 3'000'000 credited after block 1 plus 980'000 from block 1 gives 3'980'000, then
  // 4'960'000 after Dave's coin less the 20'000 fee.
  EXPECT_EQ(at(kBob, 1).account, (Account{3'980'000, 0}));
  EXPECT_EQ(at(kBob, 2).account, (Account{4'960'000, 0}));
}

TEST_F(StateHistoryTest, PastAnswersStandWhileTheLedgerGrows) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);
  ASSERT_TRUE(ledger().credit(kBob, 10 * kCoin).ok);
  constexpr uint64_t kBefore = 20;
  for (uint64_t i = 0; i < kBefore; ++i) stake(kAlice, 1);
  constexpr int kMore = 100;
  // The writer takes the write lock for each commit while the main thread reads heights 0 to 20,
  // which the writer never changes.
  std::thread writer([&] {
    for (int i = 0; i < kMore; ++i) {
      platform::WriteLock lock(chain_lock_);
      CommittedBlock done;
      ASSERT_TRUE(ledger().commit_stake(kBob, 1, kBob, done).ok);
      if (i % 10 == 0) {
        ASSERT_TRUE(ledger().credit(kCarol, 1).ok);
      }
    }
  });
  for (int round = 0; round < kMore; ++round) {
    // Cycles through 0..kBefore, e.g. round 25 asks height 4.
    const uint64_t height = static_cast<uint64_t>(round) % (kBefore + 1);
    ASSERT_EQ(at(kAlice, height).account, (Account{10 * kCoin - height, height})) << height;
  }
  writer.join();
  const uint64_t tip = kBefore + kMore;
  // Bob staked 1 unit in each of the writer's 100 blocks. Carol got 1 unit at i = 0, 10, …, 90,
  // ten credits.
  EXPECT_EQ(at(kBob, tip).account, (Account{10 * kCoin - kMore, kMore}));
  EXPECT_EQ(at(kCarol, tip).account, (Account{kMore / 10, 0}));
  // The writer's first block is height kBefore + 1.
  EXPECT_EQ(at(kBob, kBefore + 1).account, (Account{10 * kCoin - 1, 1}));
}

TEST_F(StateHistoryTest, AStateTheLogsDoNotMakeHasNoProvenPast) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);
  transfer(kAlice, kBob, kCoin);
  // A credit kept in state.json alone, as before credits.dat existed.
  state_.balances[kCarol] = 5 * kCoin;
  const StateHistory::Answer answer = at(kAlice, 0);
  EXPECT_EQ(answer.outcome, Outcome::kNotKept);
  EXPECT_EQ(answer.why,
            "blocks.dat e credits.dat non ricostruiscono lo stato attuale (accrediti di prima di "
            "credits.dat registrati solo in state.json)");
  // A past height is refused too: the whole history goes when the logs do not add up to the
  // current state.
  EXPECT_EQ(at(kBob, 1).outcome, Outcome::kNotKept);
}

TEST_F(StateHistoryTest, ADamagedCreditsLogHasNoProvenPast) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);
  ASSERT_TRUE(ledger().credit(kBob, 10 * kCoin).ok);
  transfer(kAlice, kBob, kCoin);
  {
    // The first line's amount changed in place: its checksum no longer holds.
    std::fstream log(storage_->credits_path(), std::ios::in | std::ios::out | std::ios::binary);
    std::string first;
    std::getline(log, first);
    const size_t at_amount = first.find("\"amount\":1");
    ASSERT_NE(at_amount, std::string::npos) << first;
    // +9 skips the nine characters of "amount": and lands on the digit 1, which becomes 2.
    log.seekp(static_cast<std::streamoff>(at_amount + 9));
    log.put('2');
  }
  const StateHistory::Answer answer = at(kAlice, 0);
  EXPECT_EQ(answer.outcome, Outcome::kNotKept);
  EXPECT_EQ(answer.why, "credits.dat danneggiato (riga 1 illeggibile)");
}

// A credits.dat that cannot be opened this time (a link to itself: ELOOP,
// for root too) fails the question asked then, and only that one: the
// history is answered again once the file reads.
TEST_F(StateHistoryTest, ACreditsLogThatCannotBeReadNowFailsOnlyThatQuestion) {
  ASSERT_TRUE(ledger().credit(kAlice, 10 * kCoin).ok);
  transfer(kAlice, kBob, kCoin);  // block 1
  ASSERT_EQ(at(kAlice, 0).account, (Account{10 * kCoin, 0}));
  ASSERT_TRUE(ledger().credit(kCarol, 3 * kCoin).ok);
  transfer(kCarol, kDave, kCoin);  // block 2

  const fs::path log = storage_->credits_path();
  const fs::path aside = log.string() + ".aside";
  fs::rename(log, aside);
  // A relative link named as the file itself points to itself, so opening it fails with ELOOP.
  fs::create_symlink(log.filename(), log);
  for (const uint64_t height : {uint64_t{0}, uint64_t{1}}) {
    const StateHistory::Answer answer = at(kCarol, height);
    EXPECT_EQ(answer.outcome, Outcome::kUnreadable) << height;
    EXPECT_EQ(answer.why, "credits.dat non si legge in questo momento (illeggibile): riprova");
  }
  fs::remove(log);
  fs::rename(aside, log);

  // Answers return once the file is back, including for block 2, appended before the file was
  // moved.
  EXPECT_EQ(at(kAlice, 0).account, (Account{10 * kCoin, 0}));
  EXPECT_EQ(at(kCarol, 1).account, (Account{3 * kCoin, 0}));
  EXPECT_EQ(at(kCarol, 2).account, (Account{2'004'000, 1}));
  EXPECT_EQ(at(kDave, 2).account, (Account{980'000, 0}));
}

// A block counts its transactions against a step of the replay, so that
// blocks of many transactions do not hold the chain lock kReplayStep blocks
// at a time.
TEST_F(StateHistoryTest, ABlockCountsItsTransactionsAgainstAReplayStep) {
  const Wallet peer = Wallet::generate();
  ASSERT_TRUE(ledger().credit(peer.address(), 100 * kCoin).ok);
  constexpr uint64_t kAmount = 1'000;
  // Here the fee is paid on top of the amount, so Bob gets the full kAmount per transaction.
  const uint64_t fee = Tokenomics::calculate_fee_breakdown(kAmount).total;
  // Two such blocks pass a step.
  constexpr size_t kBlocks = 4;
  // Each block holds more than half a step of transactions, so any two of them pass a step.
  constexpr size_t kPerBlock = StateHistory::kReplayStep / 2 + 100;
  uint64_t nonce = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    std::vector<Transaction> txs;
    for (size_t i = 0; i < kPerBlock; ++i) {
      txs.push_back(peer.create_transfer(kBob, kAmount, fee, nonce++));
    }
    const std::vector<Block>& chain = storage_->get_blocks_cached();
    // Index chain.size() and the tip's hash put the block right after the current tip.
    Block block(chain.size(), chain.back().block_hash, "RUZvalidator", txs, 0);
    block.seal("validator key");
    CommittedBlock done;
    ASSERT_TRUE(ledger().commit_peer_block(block, done).ok) << done.block.index;
  }
  // Four blocks × kPerBlock × 1'000 to Bob. His nonce stays 0, since he sends nothing.
  EXPECT_EQ(at(kBob, kBlocks).account, (Account{kBlocks * kPerBlock * kAmount, 0}));
  // Counting transactions, four such blocks take at least two replay steps.
  EXPECT_GE(history_->replay_steps(), kBlocks / 2);
}

}  // namespace
}  // namespace ZezozuRiziv
