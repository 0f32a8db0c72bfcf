// Wallet-signed transfers made in C++ as a wallet makes them: a secp256k1
// key, its Ethereum address, and legacy EIP-155 transfers signed with it.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keccak256.h"
#include "crypto/sha256.h"
#include "server/rlp.h"

namespace rozeve_test {

class EthKey {
 public:
  // A key of 32 bytes of `fill` (any byte but 0).
  explicit EthKey(uint8_t fill) {
    // Every one of the 32 secret bytes is `fill`; if the library rejects that secret, the
    // constructor returns early and address_ stays empty.
    secret_.fill(fill);
    secp256k1_pubkey pubkey;
    if (secp256k1_ec_pubkey_create(context(), &pubkey, secret_.data()) != 1) return;
    uint8_t uncompressed[65];
    size_t len = sizeof uncompressed;
    secp256k1_ec_pubkey_serialize(context(), uncompressed, &len, &pubkey,
                                  SECP256K1_EC_UNCOMPRESSED);
    // Byte 0 of the uncompressed key is the format prefix, so only the 64 bytes of x and y are
    // hashed; the address is the last 20 of the 32 hash bytes, hence the offset 12.
    const RozeveCrypto::Hash256 hash = RozeveCrypto::keccak256(uncompressed + 1, 64);
    address_ = "0x" + RozeveCrypto::bytes_to_hex(hash.data() + 12, 20);
  }

  const std::string& address() const { return address_; }

  // "0x" + r, s and v (27 or 28) of `message` signed as personal_sign
  // (EIP-191) signs it.
  std::string personal_sign(const std::string& message) const {
    // The literal is split after "\x19" so the hex escape cannot swallow the letters that follow;
    // the length is in decimal, e.g. "hello" gives "...Message:\n5hello".
    const std::string prefixed = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size()) + message;
    const RozeveCrypto::Hash256 digest = RozeveCrypto::keccak256(prefixed);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret_.data(), nullptr, nullptr) != 1) {
      return "";
    }
    uint8_t compact[65];
    int recovery_id = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recovery_id, &sig);
    // The compact form fills bytes 0-63 with r and s; byte 64 carries v as 27 plus the recovery id
    // (0 or 1).
    compact[64] = static_cast<uint8_t>(27 + recovery_id);
    return "0x" + RozeveCrypto::bytes_to_hex(compact, sizeof compact);
  }

  // "0x" + the hex of a signed legacy transfer of `value_wei` to `to` (a
  // "0x" address), gas price 1 gwei, gas 21,000, on `chain_id`.
  std::string legacy_transfer(uint64_t nonce, const std::string& to, unsigned __int128 value_wei,
                              uint64_t chain_id = 202677) const {
    // Order is nonce, gas price, gas limit, recipient, value and empty call data, the six fields
    // of a legacy transfer.
    std::vector<std::vector<uint8_t>> fields = {
        integer(nonce), integer(1'000'000'000), integer(21'000), address_bytes(to),
        integer(value_wei), {}};
    // The signed payload adds the chain id and two empty items, standing for zero r and s, so the
    // signature binds the chain.
    std::vector<std::vector<uint8_t>> signing = fields;
    signing.push_back(integer(chain_id));
    signing.push_back({});
    signing.push_back({});
    const std::vector<uint8_t> message = list(signing);
    const RozeveCrypto::Hash256 digest = RozeveCrypto::keccak256(message.data(), message.size());
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret_.data(), nullptr,
                                         nullptr) != 1) {
      return "";
    }
    uint8_t compact[64];
    int recovery_id = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recovery_id, &sig);
    // v folds in the chain: chain id 1 with recovery id 1 gives 1*2+35+1 = 38.
    fields.push_back(integer(chain_id * 2 + 35 + static_cast<uint64_t>(recovery_id)));
    // r and s are integers here, so their leading zero bytes are dropped like any other integer
    // field.
    fields.push_back(trimmed(compact, 32));
    fields.push_back(trimmed(compact + 32, 32));
    const std::vector<uint8_t> raw = list(fields);
    return "0x" + RozeveCrypto::bytes_to_hex(raw.data(), raw.size());
  }

 private:
  // One context serves every key for the whole process; it is created once on first use and never
  // destroyed.
  static secp256k1_context* context() {
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
  }
  // Big-endian without leading zeros (0 is the empty string).
  static std::vector<uint8_t> integer(unsigned __int128 value) {
    std::vector<uint8_t> out;
    while (value != 0) {
      out.insert(out.begin(), static_cast<uint8_t>(value & 0xff));
      value >>= 8;
    }
    return out;
  }
  static std::vector<uint8_t> trimmed(const uint8_t* data, size_t len) {
    while (len > 0 && *data == 0) {
      ++data;
      --len;
    }
    return std::vector<uint8_t>(data, data + len);
  }
  static std::vector<uint8_t> address_bytes(const std::string& address) {
    std::vector<uint8_t> out;
    // Starts after "0x" and reads hex pairs; an odd final character is ignored, and a non-hex pair
    // makes std::stoi throw.
    for (size_t i = 2; i + 1 < address.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(address.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  static std::vector<uint8_t> list(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> body;
    // Each item is encoded as a string; the list header, built from the body's total length, is
    // then placed before the body.
    for (const auto& item : items) ZezozuRiziv::append_rlp_string(body, item.data(), item.size());
    std::vector<uint8_t> out;
    ZezozuRiziv::append_rlp_list_header(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  std::array<uint8_t, 32> secret_{};
  std::string address_;
};

}  // namespace rozeve_test
