// The user object of the sign-in answers and of the profile view, for an
// account and for a wallet signed in alone.
#pragma once

#include "crypto/json_writer.h"
#include "game/model/game_records.h"

namespace ZezozuRiziv {

// The keys id, username, email, wallet_address, avatar_url and provider
// ("email", "google" or "wallet"), into an open object.
void write_user_fields(JsonWriter& json, const UserAccount& user);
void write_user_fields(JsonWriter& json, const WalletSession& wallet);

// {"status":"ok","message":...,"session_token":...,"user":{...}}
template <typename User>
std::string login_answer(const char* message, const User& user) {
  JsonWriter json;
  json.begin_object().field("status", "ok").field("message", message).field("session_token", user.session_token);
  json.key("user").begin_object();
  write_user_fields(json, user);
  return json.end_object().end_object().take();
}

}  // namespace ZezozuRiziv
