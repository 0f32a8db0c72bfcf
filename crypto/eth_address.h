// Ethereum addresses as wallets write them (EIP-55), and the signer of a
// personal_sign message (EIP-191).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace RozeveCrypto {

// "0x" + 40 hex digits in EIP-55 mixed case; nullopt for a text that is not
// "0x" + 40 hex digits, and for a mixed-case one whose case is not its
// checksum (a typo a wallet would refuse). All lower or all upper case is
// taken as it is.
std::optional<std::string> checksummed_eth_address(std::string_view address);

// The lower-case "0x" address that signed `message` with personal_sign:
// keccak-256 of "\x19Ethereum Signed Message:\n" + its length in decimal +
// the message, and `signature` as 65 bytes r, s, v in hex ("0x" optional),
// v being 27, 28, 0 or 1. nullopt, with the Italian reason in `error`, for a
// signature that is not that form or from which no key recovers.
std::optional<std::string> personal_sign_signer(std::string_view message, std::string_view signature,
                                                std::string& error);

}  // namespace RozeveCrypto
