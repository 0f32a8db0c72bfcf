/*
 * Hashes new passwords with Argon2id and checks stored passwords of either form. check_password
 * chooses by prefix. An Argon2id text goes to libsodium's verify and then to its rehash check
 * against the current limits. Anything else must be 64 hex digits, compared with SHA-256 of the
 * password, '_' and the salt. sodium_ready guards both entry points.
 */
#include "crypto/password_hash.h"

#include <sodium.h>

#include "crypto/sha256.h"
#include "crypto/text.h"

namespace RozeveCrypto {

namespace {

// libsodium's own start: idempotent and thread-safe, but it must have run
// once before any other call.
bool sodium_ready() {
  // A static local initialises once, even across threads, so a failed start stays failed for the
  // process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr size_t kLegacyHashDigits = 64;

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  if (!sodium_ready()) return std::nullopt;
  // crypto_pwhash_STRBYTES holds the whole NUL-terminated result.
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(text, password.data(), password.size(), kPasswordOpsLimit, kPasswordMemLimit) != 0) {
    return std::nullopt;
  }
  return std::string(text);
}

PasswordCheck check_password(std::string_view password, std::string_view stored, std::string_view legacy_salt) {
  if (!sodium_ready()) return PasswordCheck::kWrong;
  if (stored.starts_with(kArgon2idPrefix)) {
    // crypto_pwhash_str_verify wants a terminated text of bounded length.
    if (stored.size() >= crypto_pwhash_STRBYTES) return PasswordCheck::kWrong;
    const std::string text(stored);
    if (crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) != 0) return PasswordCheck::kWrong;
    // Zero means the hash already uses the current limits; any other result asks the caller to
    // store a new hash.
    return crypto_pwhash_str_needs_rehash(text.c_str(), kPasswordOpsLimit, kPasswordMemLimit) == 0
               ? PasswordCheck::kRight
               : PasswordCheck::kRightButOld;
  }
  // An empty or short stored text, or one with non-hex characters, ends here as kWrong.
  if (stored.size() != kLegacyHashDigits || !is_hex_text(stored)) return PasswordCheck::kWrong;
  std::string salted(password);
  salted += '_';
  salted += legacy_salt;
  const std::string hash = SHA256::hash_string(salted);
  // Wipes the copy that holds the plain password once it is hashed.
  sodium_memzero(salted.data(), salted.size());
  // Both are 64 digits: compared in constant time.
  return sodium_memcmp(hash.data(), stored.data(), kLegacyHashDigits) == 0 ? PasswordCheck::kRightButOld
                                                                          : PasswordCheck::kWrong;
}

}  // namespace RozeveCrypto
