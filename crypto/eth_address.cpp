/*
 * Puts Ethereum addresses in their EIP-55 case and recovers the address behind a personal_sign
 * signature. The checksum hashes the lower-case hex digits with keccak-256 and upper-cases each
 * letter whose matching hash nibble is 8 or more. The signer check builds the prefixed message and
 * hashes it. It then hands r, s and the recovery id to recover_signer and returns its bytes as hex
 * after "0x".
 */
#include "crypto/eth_address.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/keccak256.h"
#include "crypto/secp256k1_recover.h"
#include "crypto/sha256.h"
#include "crypto/text.h"

namespace RozeveCrypto {

namespace {

constexpr size_t kAddressHexDigits = 40;
constexpr size_t kSignatureBytes = 65;
constexpr char kPersonalSignPrefix[] = "\x19" "Ethereum Signed Message:\n";

bool has_upper(std::string_view hex) {
  for (const char c : hex) {
    if (c >= 'A' && c <= 'F') return true;
  }
  return false;
}

bool has_lower(std::string_view hex) {
  for (const char c : hex) {
    if (c >= 'a' && c <= 'f') return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> checksummed_eth_address(std::string_view address) {
  if (address.size() != 2 + kAddressHexDigits || (address.substr(0, 2) != "0x" && address.substr(0, 2) != "0X")) {
    return std::nullopt;
  }
  const std::string_view hex = address.substr(2);
  if (!is_hex_text(hex)) return std::nullopt;
  const std::string lower = ascii_lower(hex);
  const Hash256 hash = keccak256(lower);
  std::string out = "0x";
  for (size_t i = 0; i < lower.size(); ++i) {
    // Digit i takes nibble i of the hash, the high half of byte i/2 when i is even: i=3 reads the
    // low nibble of hash[1].
    const uint8_t nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
    const char c = lower[i];
    // Digits are below 'a', so only the letters a–f can become upper case.
    out += (c >= 'a' && nibble >= 8) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // Input that mixes cases must equal the checksum form exactly. All-lower or all-upper input is
  // returned in checksum case.
  if (has_upper(hex) && has_lower(hex) && out.compare(2, std::string::npos, hex) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> personal_sign_signer(std::string_view message, std::string_view signature,
                                                std::string& error) {
  if (signature.starts_with("0x") || signature.starts_with("0X")) signature.remove_prefix(2);
  if (signature.size() != 2 * kSignatureBytes || !is_hex_text(signature)) {
    error = "Firma non valida: servono 65 byte in esadecimale (r, s, v).";
    return std::nullopt;
  }
  const std::vector<uint8_t> bytes = hex_to_bytes(std::string(signature));
  // v is the last of the 65 bytes, after 32 of r and 32 of s.
  int recovery_id = bytes[64];
  // 27 becomes 0 and 28 becomes 1; 0 and 1 pass unchanged.
  if (recovery_id == 27 || recovery_id == 28) recovery_id -= 27;
  if (recovery_id != 0 && recovery_id != 1) {
    error = "Firma non valida: v deve essere 27, 28, 0 o 1.";
    return std::nullopt;
  }
  std::array<uint8_t, 32> r;
  std::array<uint8_t, 32> s;
  std::copy(bytes.begin(), bytes.begin() + 32, r.begin());
  std::copy(bytes.begin() + 32, bytes.begin() + 64, s.begin());
  std::string prefixed = kPersonalSignPrefix;
  // The length is the message's byte count in decimal: a 5-byte message adds "5".
  prefixed += std::to_string(message.size());
  prefixed += message;
  const std::optional<EthAddress> signer = recover_signer(keccak256(prefixed), r, s, recovery_id);
  if (!signer) {
    error = "Firma non valida: nessuna chiave corrisponde a questa firma.";
    return std::nullopt;
  }
  return "0x" + bytes_to_hex(signer->data(), signer->size());
}

}  // namespace RozeveCrypto
