/*
 * Draws game secrets from platform::fill_random and returns nullopt whenever that source fails, so
 * no secret is built from a partial or fixed draw. random_token adds a kind prefix to random_hex.
 * random_password draws each character through random_below, which rejects values so that every
 * index is equally likely. is_master_password_form checks only length and alphabet membership, not
 * whether the text is the actual password.
 */
#include "game/model/secrets.h"

#include <algorithm>
#include <vector>

#include "crypto/sha256.h"
#include "platform/random.h"

namespace ZezozuRiziv {

namespace {

constexpr std::string_view kPasswordAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_alphabet_char(char c) { return kPasswordAlphabet.find(c) != std::string_view::npos; }

}  // namespace

std::optional<std::string> random_hex(size_t bytes) {
  std::vector<uint8_t> buffer(bytes);
  if (!platform::fill_random(buffer.data(), buffer.size())) return std::nullopt;
  return RozeveCrypto::bytes_to_hex(buffer);
}

std::optional<std::string> random_token(std::string_view prefix) {
  const std::optional<std::string> random = random_hex(kTokenRandomBytes);
  if (!random) return std::nullopt;
  // With kTokenRandomBytes at 32, a wallet token is "tok_w_" plus 64 hex digits, 70 characters,
  // within kMaxSessionTokenLength.
  return std::string(prefix) + *random;
}

// `bound` is used as a divisor, so it must be positive.
std::optional<uint64_t> random_below(uint64_t bound) {
  // Draws above the largest multiple of `bound` are thrown away, so that
  // every remainder is equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  while (true) {
    uint64_t value = 0;
    if (!platform::fill_random(&value, sizeof value)) return std::nullopt;
    if (value < limit) return value % bound;
  }
}

std::optional<std::string> random_password(size_t length) {
  std::string password;
  password.reserve(length);
  while (password.size() < length) {
    // The alphabet holds 62 characters, so each one is equally likely; a failed draw drops the
    // partial password.
    const std::optional<uint64_t> index = random_below(kPasswordAlphabet.size());
    if (!index) return std::nullopt;
    password += kPasswordAlphabet[static_cast<size_t>(*index)];
  }
  return password;
}

bool is_master_password_form(std::string_view text) {
  // A 22-character text containing '-' or any non-ASCII byte fails.
  return text.size() == kMasterPasswordLength && std::all_of(text.begin(), text.end(), is_alphabet_char);
}

}  // namespace ZezozuRiziv
