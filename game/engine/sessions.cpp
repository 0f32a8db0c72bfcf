// Session tokens of both kinds, wallets that sign in with their own key,
// and which player a session plays: the session index the router reads.
#include <mutex>
#include <vector>

#include "crypto/eth_address.h"
#include "crypto/text.h"
#include "game/engine/game_engine.h"
#include "game/engine/user_json.h"
#include "game/model/secrets.h"

namespace ZezozuRiziv {

std::unordered_map<std::string, std::string>& GameEngine::session_tokens_unlocked(SessionKind kind) {
  return kind == SessionKind::kAccount ? sessions : wallet_session_tokens;
}

// set_session_unlocked and end_session_unlocked call this for a token before they add it to or
// erase it from its kind's map.
void GameEngine::touch_session_token_unlocked(SessionKind kind, const std::string& token) {
  if (kind == SessionKind::kAccount) {
    touch_session_unlocked(token);
  } else {
    touch_wallet_session_token_unlocked(token);
  }
}

// Returns a pointer to the token field inside the owner's account or wallet session, so the caller
// can overwrite it in place. Returns null when no record exists for that owner. The owner is
// touched first because the caller writes through the pointer.
std::string* GameEngine::session_owner_token_unlocked(SessionKind kind, const std::string& owner) {
  if (kind == SessionKind::kAccount) {
    const auto user = users.find(owner);
    if (user == users.end()) return nullptr;
    touch_user_unlocked(owner);
    return &user->second.session_token;
  }
  const auto wallet = wallet_sessions.find(owner);
  if (wallet == wallet_sessions.end()) return nullptr;
  touch_wallet_session_unlocked(owner);
  return &wallet->second.session_token;
}

// Does nothing when the owner has no record. Otherwise the owner's earlier token leaves the map
// before the new one is added, so an owner never has two live tokens. Example: an owner holding
// "t1" gets "t2": "t1" is erased, "t2" maps to the owner, and the owner's field becomes "t2".
void GameEngine::set_session_unlocked(SessionKind kind, const std::string& owner, const std::string& token) {
  std::string* current = session_owner_token_unlocked(kind, owner);
  if (current == nullptr) return;
  std::unordered_map<std::string, std::string>& tokens = session_tokens_unlocked(kind);
  // One live token per owner: the previous one ends here.
  if (!current->empty()) {
    touch_session_token_unlocked(kind, *current);
    tokens.erase(*current);
  }
  touch_session_token_unlocked(kind, token);
  tokens[token] = owner;
  *current = token;
}

// Returns false for an unknown token. If the owner's record is gone, only the map entry is erased;
// otherwise the owner's token field is also cleared, so the owner then holds no session.
bool GameEngine::end_session_unlocked(SessionKind kind, const std::string& token) {
  std::unordered_map<std::string, std::string>& tokens = session_tokens_unlocked(kind);
  const auto it = tokens.find(token);
  if (it == tokens.end()) return false;
  std::string* current = session_owner_token_unlocked(kind, it->second);
  touch_session_token_unlocked(kind, token);
  tokens.erase(it);
  if (current != nullptr) current->clear();
  return true;
}

// Makes two lookups, token to address and then address to session. Returns null when either lookup
// misses.
const WalletSession* GameEngine::wallet_session_unlocked(const std::string& token) const {
  const auto by_token = wallet_session_tokens.find(token);
  if (by_token == wallet_session_tokens.end()) return nullptr;
  const auto session = wallet_sessions.find(by_token->second);
  return session == wallet_sessions.end() ? nullptr : &session->second;
}

// Account tokens are checked first. An account with no wallet plays no one. The account's address
// is normalized, while a wallet session's address is returned as stored, which login_wallet_user
// has already lowercased.
std::optional<std::string> GameEngine::session_player_unlocked(const std::string& token) const {
  if (const UserAccount* account = session_account_unlocked(token)) {
    if (account->wallet_address.empty()) return std::nullopt;
    return normalize_addr(account->wallet_address);
  }
  if (const WalletSession* wallet = wallet_session_unlocked(token)) return wallet->address;
  return std::nullopt;
}

// Locks only session_index_mu_, never game_mutex, so the router's lookups do not wait behind
// changes. An empty or overlong token is refused before any string is built.
std::optional<std::string> GameEngine::session_player(std::string_view token) const {
  if (token.empty() || token.size() > kMaxSessionTokenLength) return std::nullopt;
  const std::string key(token);
  platform::MutexLock lock(session_index_mu_);
  const auto it = session_index_.find(key);
  if (it == session_index_.end()) return std::nullopt;
  return it->second;
}

// An account's current token and its previous token are both recomputed. A token listed twice
// gives the same answer both times. The players are computed before session_index_mu_ is taken, so
// the index lock is held only while the results are written.
void GameEngine::refresh_session_index_unlocked(const ChangeRecords& r) {
  std::vector<std::string> tokens;
  for (const auto& [token, before] : r.sessions) tokens.push_back(token);
  for (const auto& [token, before] : r.wallet_session_tokens) tokens.push_back(token);
  // An account whose wallet changed plays another player on the same token.
  for (const auto& [id, before] : r.users) {
    const auto user = users.find(id);
    if (user != users.end() && !user->second.session_token.empty()) tokens.push_back(user->second.session_token);
    if (before && !before->session_token.empty()) tokens.push_back(before->session_token);
  }
  if (tokens.empty()) return;
  std::vector<std::optional<std::string>> players;
  players.reserve(tokens.size());
  for (const std::string& token : tokens) players.push_back(session_player_unlocked(token));
  platform::MutexLock lock(session_index_mu_);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (players[i]) {
      session_index_[tokens[i]] = *players[i];
    } else {
      session_index_.erase(tokens[i]);
    }
  }
}

// The new index is built aside and then swapped in, so a reader sees either the whole old index or
// the whole new one.
void GameEngine::rebuild_session_index_unlocked() {
  std::unordered_map<std::string, std::string> index;
  index.reserve(sessions.size() + wallet_session_tokens.size());
  for (const auto& [token, id] : sessions) {
    if (std::optional<std::string> player = session_player_unlocked(token)) index.emplace(token, std::move(*player));
  }
  for (const auto& [token, address] : wallet_session_tokens) {
    if (std::optional<std::string> player = session_player_unlocked(token)) index.emplace(token, std::move(*player));
  }
  platform::MutexLock lock(session_index_mu_);
  session_index_.swap(index);
}

// The address must pass the checksum check and is then stored in lowercase, so every wallet key
// has one spelling whatever case the caller sent. created_at is set only on the first login;
// last_login is updated on each one. A failed token draw refuses the login before anything
// changes.
bool GameEngine::login_wallet_user(const std::string& address_in, std::string& out) {
  if (!RozeveCrypto::checksummed_eth_address(address_in)) return refuse(out, kBadAddressMessage);
  const std::string address = RozeveCrypto::ascii_lower(address_in);
  return change(out, [&](std::string& out) REQUIRES(game_mutex) {
    const std::optional<std::string> token = random_token(kWalletSessionPrefix);
    if (!token) return refuse(out, kRetryLaterMessage);
    const uint64_t now = now_ms();
    touch_wallet_session_unlocked(address);
    WalletSession& session = wallet_sessions[address];
    if (session.address.empty()) {
      session.address = address;
      session.created_at = now;
    }
    session.last_login = now;
    set_session_unlocked(SessionKind::kWallet, address, *token);
    get_or_create_player_unlocked(address);
    out = login_answer("Accesso con il wallet eseguito con successo!", session);
    return true;
  });
}

}  // namespace ZezozuRiziv
