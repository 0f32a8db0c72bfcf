// Secrets of the game (session tokens, salts, the random parts of account
// ids, the master administrator password), drawn from the operating
// system's random source. Each returns nullopt when that source fails, so
// that no secret is ever made from a predictable fallback.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZezozuRiziv {

// The refusal of an action that could not draw its secret (or found no
// free id); nothing was changed.
inline constexpr char kRetryLaterMessage[] =
    "Servizio temporaneamente non disponibile: riprova tra un istante.";

// Length of the master administrator password.
inline constexpr size_t kMasterPasswordLength = 22;

// `bytes` random bytes written as 2 x `bytes` lower-case hex digits.
std::optional<std::string> random_hex(size_t bytes);

// Tokens of a session (an account's, a wallet's or the administrator's): a
// prefix that tells their kind, then kTokenRandomBytes random bytes in hex.
inline constexpr size_t kTokenRandomBytes = 32;
inline constexpr std::string_view kSessionPrefix = "tok_";
inline constexpr std::string_view kGoogleSessionPrefix = "tok_g_";
inline constexpr std::string_view kWalletSessionPrefix = "tok_w_";
// No player's session token is longer: a longer text is refused before any
// lookup.
inline constexpr size_t kMaxSessionTokenLength = 80;
static_assert(std::max({kSessionPrefix.size(), kGoogleSessionPrefix.size(), kWalletSessionPrefix.size()}) +
                  2 * kTokenRandomBytes <=
              kMaxSessionTokenLength);
// A new token: `prefix` and the random hex digits.
std::optional<std::string> random_token(std::string_view prefix);
// A uniform number in [0, bound); `bound` must be positive.
std::optional<uint64_t> random_below(uint64_t bound);
// A password of `length` characters, each uniform over the 62 ASCII letters
// and digits.
std::optional<std::string> random_password(size_t length);
// True when `text` has the master password's form: kMasterPasswordLength
// ASCII letters and digits.
bool is_master_password_form(std::string_view text);

}  // namespace ZezozuRiziv
