#include "game/engine/user_json.h"

#include "crypto/eth_address.h"

namespace ZezozuRiziv {

void write_user_fields(JsonWriter& json, const UserAccount& user) {
  json.field("id", user.id)
      .field("username", user.username)
      .field("email", user.email)
      .field("wallet_address", user.wallet_address)
      .field("avatar_url", user.avatar_url)
      .field("provider", user.google_id.empty() ? "email" : "google");
}

void write_user_fields(JsonWriter& json, const WalletSession& wallet) {
  // A wallet has no name of its own: it is shown as wallets show it.
  const std::optional<std::string> shown = RozeveCrypto::checksummed_eth_address(wallet.address);
  json.field("id", "wal_" + wallet.address)
      .field("username", shown.value_or(wallet.address))
      .field("email", "")
      .field("wallet_address", wallet.address)
      .field("avatar_url", "")
      .field("provider", "wallet");
}

}  // namespace ZezozuRiziv
