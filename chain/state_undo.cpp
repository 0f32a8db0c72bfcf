/*
 * Records, for each key, the entry it has in each of the State's three maps, or that it has none,
 * and writes them back in reverse order on restore. remember_block_accounts passes remember every
 * account a block can touch, and keys lists the saved keys once each.
 */
#include "chain/state_undo.h"

#include <string_view>
#include <unordered_set>

#include "chain/accounts.h"

namespace ZezozuRiziv {

void StateUndo::remember(const std::string& key) {
  // Three entries per call, one per map, including maps where the key is absent.
  for (auto* map : {&state_->balances, &state_->staked, &state_->nonces}) {
    const auto it = map->find(key);
    saved_.push_back(
        {map, key, it == map->end() ? std::nullopt : std::optional<uint64_t>(it->second)});
  }
}

void StateUndo::remember_block_accounts(const Block& block) {
  for (const Transaction& tx : block.transactions) {
    remember(tx.sender);
    remember(tx.recipient);
  }
  for (const char* account : {kFeeTreasuryAddress, kIncubatorAddress, kBurnAddress}) {
    remember(account);
  }
  remember(block.validator);
}

std::vector<std::string> StateUndo::keys() const {
  std::vector<std::string> out;
  // The views point into saved_'s own keys, which the loop does not change.
  std::unordered_set<std::string_view> seen;
  for (const Saved& entry : saved_) {
    if (seen.insert(entry.key).second) out.push_back(entry.key);
  }
  return out;
}

void StateUndo::restore() {
  // Newest first: when a key was saved twice, its oldest value is the one
  // that stays.
  for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
    if (entry->value) {
      (*entry->map)[entry->key] = *entry->value;
    } else {
      // Erasing removes any entry that the change created.
      entry->map->erase(entry->key);
    }
  }
}

}  // namespace ZezozuRiziv
