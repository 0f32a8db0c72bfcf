/*
 * Answers what an account held at the end of a past block by replaying blocks.dat and credits.dat
 * into a private state, one bounded step per hold of the shared chain lock, and recording each
 * account's balance and nonce wherever a block or credit line changed them. A query drives step()
 * until the replay reaches the end of the logs; the first time it gets there, the replayed state
 * must match the live one or the history is given up for good. A rewind of the logs, or a chain
 * that no longer holds the last replayed block, starts the replay again from block 0.
 */
#include "storage/state_history.h"

#include <algorithm>
#include <map>
#include <utility>

#include "storage/ledger.h"

namespace ZezozuRiziv {
namespace {

// Equal but for entries holding 0, which read as absent (a lookup may have
// created one in the live state).
bool same_accounts(const std::map<std::string, uint64_t>& a,
                   const std::map<std::string, uint64_t>& b) {
  // Counting the non-zero entries on both sides, then finding each non-zero entry of `a` in `b`,
  // leaves no room for an extra non-zero entry in `b`: {x:5, y:0} and {x:5} compare equal.
  const auto held = [](const std::map<std::string, uint64_t>& map) {
    return std::count_if(map.begin(), map.end(), [](const auto& entry) { return entry.second != 0; });
  };
  if (held(a) != held(b)) return false;
  return std::all_of(a.begin(), a.end(), [&b](const auto& entry) {
    if (entry.second == 0) return true;
    const auto it = b.find(entry.first);
    return it != b.end() && it->second == entry.second;
  });
}

bool same_state(const State& a, const State& b) {
  return same_accounts(a.balances, b.balances) && same_accounts(a.staked, b.staked) &&
         same_accounts(a.nonces, b.nonces);
}

}  // namespace

StateHistory::Answer StateHistory::account_at(const std::string& key, uint64_t height) {
  platform::MutexLock guard(mutex_);
  unreadable_.clear();
  // Each pass holds the chain lock only for its own scope; when step() returns false, `continue`
  // drops the lock and takes it again for the next step.
  while (proof_ != Proof::kNotKept) {
    // Let go between steps: writers get their turn.
    platform::ReadLock lock(chain_lock_);
    ++replay_steps_;
    if (!step()) continue;
    if (!unreadable_.empty()) return Answer{Outcome::kUnreadable, {}, std::move(unreadable_)};
    // The match with the live state is checked only at the end of the logs, and again after a
    // restart has set a proven replay back to pending.
    if (proof_ == Proof::kPending) {
      if (same_state(replayed_, live_)) {
        proof_ = Proof::kProven;
      } else {
        give_up(
            "blocks.dat e credits.dat non ricostruiscono lo stato attuale (accrediti di prima di "
            "credits.dat registrati solo in state.json)");
      }
    }
    break;
  }
  if (proof_ == Proof::kNotKept) return Answer{Outcome::kNotKept, {}, not_kept_why_};
  // blocks_ counts the blocks replayed, so with blocks_ at 10 only heights 0 to 9 are answered.
  if (height >= blocks_) return Answer{Outcome::kNoBlock, {}, {}};
  const auto it = accounts_.find(key);
  // An account that no change has touched reads as zero balance and zero nonce, the default
  // Account.
  if (it == accounts_.end()) return Answer{Outcome::kFound, {}, {}};
  const std::vector<Change>& changes = it->second;
  // The last change at or before the height.
  const auto after = std::upper_bound(changes.begin(), changes.end(), height,
                                      [](uint64_t h, const Change& c) { return h < c.height; });
  if (after == changes.begin()) return Answer{Outcome::kFound, {}, {}};
  const Change& last = *(after - 1);
  return Answer{Outcome::kFound, {last.balance, last.nonce}, {}};
}

uint64_t StateHistory::replay_steps() {
  platform::MutexLock guard(mutex_);
  return replay_steps_;
}

bool StateHistory::step() {
  const std::vector<Block>& chain = storage_.get_blocks_cached();
  // What was replayed must still be in the logs.
  if (storage_.log_rewinds() != rewinds_ || blocks_ > chain.size() ||
      (blocks_ > 0 && chain[blocks_ - 1].block_hash != last_hash_)) {
    restart();
  }
  // The rule context is built only when the replay starts from block 0.
  if (blocks_ == 0 && !chain.empty()) {
    context_ = RuleContext{Ledger(storage_, replayed_).genesis_treasury()};
  }
  bool credits_at_end = false;
  size_t done = 0;
  while (done < kReplayStep) {
    // Once the credits log has been read to its end, it is not read again during this step.
    if (ahead_.empty() && !credits_at_end) credits_at_end = !read_credits();
    if (proof_ == Proof::kNotKept || !unreadable_.empty()) return true;
    // A credit line comes after the block it names, before the next one.
    if (!ahead_.empty() && ahead_.front().after_block < blocks_) {
      const CreditRecord& credit = ahead_.front();
      StateUndo undo(replayed_);
      if (LedgerResult applied = apply_credit_rule(credit, replayed_, undo); !applied) {
        give_up("la riga " + std::to_string(credit.seq) + " di credits.dat non si applica (" +
                applied.error + ")");
        return true;
      }
      record(undo, credit.after_block);
      ahead_.pop_front();
      ++done;
      continue;
    }
    if (blocks_ < chain.size()) {
      const Block& block = chain[blocks_];
      StateUndo undo(replayed_);
      if (LedgerResult applied =
              apply_block_rule(classify_block(block), block, replayed_, undo, context_);
          !applied) {
        give_up("il blocco #" + std::to_string(block.index) + " di blocks.dat non si applica (" +
                applied.error + ")");
        return true;
      }
      record(undo, blocks_);
      last_hash_ = block.block_hash;
      ++blocks_;
      // An empty block still counts as one change toward kReplayStep.
      done += std::max<size_t>(1, block.transactions.size());
      continue;
    }
    // At the last block, any credit still waiting names a block beyond the end of blocks.dat.
    if (!ahead_.empty()) {
      give_up("la riga " + std::to_string(ahead_.front().seq) +
              " di credits.dat segue un blocco che blocks.dat non contiene");
    }
    return true;
  }
  // The step used up its budget, and more of the logs is left to replay.
  return false;
}

bool StateHistory::read_credits() {
  CreditsLogContent read;
  std::string damage;
  const CreditsRead outcome = read_credits_log_from(storage_.credits_path(), credits_offset_,
                                                    next_seq_, kReplayStep, read, damage);
  if (outcome == CreditsRead::kDamaged) {
    give_up("credits.dat danneggiato (" + damage + ")");
    return false;
  }
  // Only this question fails: what was replayed stands.
  if (outcome == CreditsRead::kFailed) {
    unreadable_ = "credits.dat non si legge in questo momento (" + damage + "): riprova";
    return false;
  }
  if (read.records.empty()) return false;
  next_seq_ += read.records.size();
  // The next read picks up at the end of the last line read.
  credits_offset_ = read.ends.back();
  for (CreditRecord& record : read.records) ahead_.push_back(std::move(record));
  return true;
}

void StateHistory::record(const StateUndo& undo, uint64_t height) {
  for (const std::string& key : undo.keys()) {
    const Change now{height, replayed_.get_balance(key), replayed_.get_nonce(key)};
    const auto it = accounts_.find(key);
    if (it == accounts_.end()) {
      // A first value of all zeros is left out, since an absent account already reads that way.
      if (now.balance != 0 || now.nonce != 0) accounts_[key].push_back(now);
      continue;
    }
    std::vector<Change>& changes = it->second;
    // Within one height only the last value counts.
    if (changes.back().height == height) {
      changes.back() = now;
    } else if (changes.back().balance != now.balance || changes.back().nonce != now.nonce) {
      changes.push_back(now);
    }
  }
}

void StateHistory::restart() {
  replayed_ = State();
  context_ = RuleContext{};
  blocks_ = 0;
  last_hash_.clear();
  next_seq_ = 1;
  credits_offset_ = 0;
  ahead_.clear();
  accounts_.clear();
  rewinds_ = storage_.log_rewinds();
  if (proof_ == Proof::kProven) proof_ = Proof::kPending;
}

void StateHistory::give_up(std::string why) {
  // kNotKept is final: restart() leaves it as it is, and account_at stops replaying once it is
  // set.
  proof_ = Proof::kNotKept;
  not_kept_why_ = std::move(why);
  // Nothing of it will be read again.
  replayed_ = State();
  ahead_.clear();
  accounts_.clear();
}

}  // namespace ZezozuRiziv
