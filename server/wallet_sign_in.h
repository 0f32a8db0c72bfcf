// Signing in with a wallet's own key (EIP-4361, "Sign-In with Ethereum"):
// the node issues a message naming the wallet, a fresh nonce and a short
// lifetime; the wallet signs it with personal_sign; the node recovers the
// signer and takes each nonce once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace ZezozuRiziv {

// The chain a sign-in message must name.
inline constexpr uint64_t kSignInChainId = 202677;
// A challenge is good for five minutes.
inline constexpr uint64_t kChallengeLifetimeMs = 5 * 60 * 1000;
// At most this many challenges wait at once; a flood of requests pushes
// the oldest out instead of growing memory.
inline constexpr size_t kMaxOutstandingChallenges = 10'000;
// A sign-in message the node issues is well under this.
inline constexpr size_t kMaxSignInMessageBytes = 2048;

// The fields of an EIP-4361 message, as the node writes them.
struct SignInMessage {
  std::string domain;   // host[:port] of the page that asks
  std::string address;  // EIP-55 form
  std::string statement;
  std::string uri;
  std::string version;  // "1"
  uint64_t chain_id = 0;
  std::string nonce;
  std::string issued_at;                       // ISO 8601, UTC
  std::optional<std::string> expiration_time;  // the same form
};

std::string format_sign_in_message(const SignInMessage& message);
// nullopt, with the Italian reason in `error`, for a text that is not such
// a message (a line missing or out of place).
std::optional<SignInMessage> parse_sign_in_message(std::string_view text, std::string& error);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of Unix milliseconds, and back (the
// milliseconds part optional); nullopt for any other form.
std::string iso8601_utc(uint64_t unix_ms);
std::optional<uint64_t> parse_iso8601_utc(std::string_view text);

// True for a Host header a message can name: a host name, IPv4 or
// bracketed IPv6 address, and an optional port.
bool is_sign_in_domain(std::string_view domain);

// The challenges issued and not yet used, in memory only. Thread-safe.
class WalletChallenges {
 public:
  explicit WalletChallenges(size_t capacity = kMaxOutstandingChallenges) : capacity_(capacity) {}
  WalletChallenges(const WalletChallenges&) = delete;
  WalletChallenges& operator=(const WalletChallenges&) = delete;

  // A new message for `address` ("0x" + 40 hex digits, any case), to be
  // signed from a page of `domain` reached over `scheme` ("http" or
  // "https"); nullopt, with the Italian reason in `error`, for an address
  // or domain the message cannot carry, or when no nonce can be drawn.
  std::optional<std::string> issue(std::string_view address, std::string_view domain, std::string_view scheme,
                                   uint64_t now_ms, std::string& error) EXCLUDES(mu_);

  // The lower-case address that signed `message`, when the message is one
  // this node issued, unused and unexpired, for chain 202677, and the
  // signature recovers to its address; the nonce is used up then. nullopt,
  // with the Italian reason in `error`, otherwise (a refusal uses nothing
  // up, but a nonce once used never works again).
  std::optional<std::string> verify(std::string_view message, std::string_view signature, uint64_t now_ms,
                                    std::string& error) EXCLUDES(mu_);

  size_t outstanding() const EXCLUDES(mu_);

 private:
  struct Issued {
    std::string message;
    uint64_t expires_ms = 0;
  };
  // Drops the expired ones at the front and, past the capacity, the oldest.
  void trim_locked(uint64_t now_ms) REQUIRES(mu_);

  const size_t capacity_;
  mutable platform::Mutex mu_;
  std::unordered_map<std::string, Issued> by_nonce_ GUARDED_BY(mu_);
  // Nonces in the order issued, which is their order of expiry; some may
  // already be used.
  std::deque<std::string> order_ GUARDED_BY(mu_);
};

}  // namespace ZezozuRiziv
