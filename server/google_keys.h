// Google's published sign-in keys (a JSON Web Key Set), fetched from the
// web and kept as long as the answer's Cache-Control max-age says (at least
// a minute, at most a day). A key id the kept set does not hold makes one
// more fetch, at most once a minute; keys that are no longer fresh are
// fetched again before use. One fetch at a time: callers that need it
// meanwhile wait for it (telling their pool so), and what it brings serves
// them all. The fetch is bounded in size and time (platform/http_fetch.h)
// and is never made under a lock of the game or of the chain.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crypto/jws.h"
#include "game/model/game_clock.h"
#include "platform/http_fetch.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace ZezozuRiziv {

// The key set's size bounds: Google publishes two or three keys in about
// 2 KB.
inline constexpr size_t kMaxKeySetBytes = 64 * 1024;
inline constexpr size_t kMaxKeysInSet = 32;

using KeySet = std::unordered_map<std::string, RozeveCrypto::RsaPublicKey>;

// The RSA signature keys of a JWK Set text ({"keys":[{"kty":"RSA","kid":
// ...,"n":...,"e":...}]}), by key id. Keys of another type, or whose "use"
// or "alg" (when given) is not "sig" or "RS256", are left out. Nullopt when
// the text is no key set, holds more than kMaxKeysInSet keys or no usable
// key.
std::optional<KeySet> parse_key_set(std::string_view json);

// The max-age of a Cache-Control value in seconds; nullopt when it has none
// (or "no-store" / "no-cache", which allow no keeping).
std::optional<uint64_t> cache_max_age_seconds(std::string_view cache_control);

class GoogleKeys {
 public:
  using Fetch = std::function<platform::FetchResult(const std::string& url)>;

  static constexpr uint64_t kRefetchIntervalMs = 60'000;
  static constexpr uint64_t kMinKeepMs = 60'000;
  static constexpr uint64_t kMaxKeepMs = 86'400'000;

  // Keys come from `url`, through `fetch` (default: platform::fetch_url with
  // kMaxKeySetBytes); `clock` tells when they are stale.
  GoogleKeys(std::string url, const GameClock& clock, Fetch fetch = {});

  enum class Found { kKey, kUnknownKey, kUnavailable };
  struct Lookup {
    Found found = Found::kUnavailable;
    RozeveCrypto::RsaPublicKey key;  // with kKey
  };
  // The key of id `kid`, fetching the set when the rules above call for it.
  Lookup find(const std::string& kid) EXCLUDES(mutex_);

 private:
  // With mutex_ held: the answer from the kept set, or nullopt when a fetch
  // is called for.
  std::optional<Lookup> from_kept_unlocked(const std::string& kid, uint64_t now, bool after_fetch) const
      REQUIRES(mutex_);
  void take_unlocked(const platform::FetchResult& result, uint64_t now) REQUIRES(mutex_);

  const std::string url_;
  const GameClock& clock_;
  const Fetch fetch_;

  platform::Mutex mutex_;
  std::condition_variable fetched_;
  KeySet keys_ GUARDED_BY(mutex_);
  uint64_t fresh_until_ms_ GUARDED_BY(mutex_) = 0;
  // When the last fetch began (0: never), and whether one runs now.
  uint64_t last_fetch_ms_ GUARDED_BY(mutex_) = 0;
  bool fetching_ GUARDED_BY(mutex_) = false;
  uint64_t fetches_done_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ZezozuRiziv
