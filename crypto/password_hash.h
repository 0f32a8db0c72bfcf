// Login passwords as they are stored: Argon2id (libsodium's
// crypto_pwhash_str), and the salted SHA-256 of accounts made before it,
// still read so that those accounts can log in once more and be upgraded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RozeveCrypto {

// Argon2id cost of a new hash: libsodium's interactive limits (2 passes over
// 64 MiB), the cost every check of that hash pays again.
inline constexpr uint64_t kPasswordOpsLimit = 2;
inline constexpr size_t kPasswordMemLimit = 64u << 20;

// The prefix of every hash made here.
inline constexpr std::string_view kArgon2idPrefix = "$argon2id$";

// The Argon2id text of `password` (a fresh random salt, the limits above,
// at most 128 characters of [A-Za-z0-9$=,+/]); nullopt when libsodium could
// not work (no memory for it).
std::optional<std::string> hash_password(std::string_view password);

enum class PasswordCheck {
  kWrong,
  kRight,
  // Right, but stored in an older form (salted SHA-256, or Argon2id with
  // other limits): the caller stores hash_password() of it instead.
  kRightButOld,
};

// Checks `password` against what an account stores: an Argon2id text, or
// the 64 hex digits of SHA-256(password + "_" + legacy_salt) of the older
// accounts. An empty or unrecognised `stored` never matches.
PasswordCheck check_password(std::string_view password, std::string_view stored, std::string_view legacy_salt);

}  // namespace RozeveCrypto
