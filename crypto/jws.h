// What checking a JSON Web Signature takes (RFC 7515, RFC 7518): base64url
// without padding (libsodium) and the RS256 signature, RSASSA-PKCS1-v1_5
// with SHA-256 (OpenSSL).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace RozeveCrypto {

// The bytes of `text` in base64url without padding; nullopt for any other
// character, a '=' or a length no encoding gives.
std::optional<std::string> base64url_decode(std::string_view text);

// RSA keys outside these sizes are not used: smaller ones are breakable,
// larger ones cost a caller's CPU for nothing (Google's are 2048 bits).
inline constexpr size_t kMinRsaModulusBits = 2048;
inline constexpr size_t kMaxRsaModulusBits = 4096;

// An RSA public key as a JSON Web Key carries it: modulus and exponent as
// big-endian bytes.
struct RsaPublicKey {
  std::string modulus;
  std::string exponent;
};

// True when `signature` is the RS256 signature of `message` under `key`.
// False for a key outside the sizes above, a signature of another length
// than the modulus, or any failure of the check.
bool verify_rs256(const RsaPublicKey& key, std::string_view message, std::string_view signature);

}  // namespace RozeveCrypto
