/*
 * Parses a JSON Web Key Set into RSA signature keys by key id, reads a max-age from a
 * Cache-Control value, and keeps the fetched set inside GoogleKeys. find first asks
 * from_kept_unlocked under mutex_; when that gives nullopt, one caller becomes the fetcher,
 * fetches with the lock released, relocks and passes the result to take_unlocked, while any other
 * caller waits on fetched_ until fetches_done_ moves. After the fetch or the wait,
 * from_kept_unlocked is asked again with after_fetch true, which always yields an answer.
 */
#include "server/google_keys.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <utility>

#include "crypto/text.h"
#include "platform/blocking_scope.h"
#include "server/json_reader.h"

namespace ZezozuRiziv {

namespace {

// No key id Google uses comes near this.
constexpr size_t kMaxKeyIdBytes = 256;
// Within the time its callers may wait: a keys server that answers slowly
// holds one thread for this long at most.
constexpr long kFetchConnectTimeoutMs = 3000;
constexpr long kFetchTotalTimeoutMs = 5000;

// An optional member, when present, must be exactly `wanted`.
bool absent_or(const JsonValue& object, std::string_view key, std::string_view wanted) {
  const std::optional<JsonValue> value = object.find(key);
  if (!value) return true;
  // A member that is present but not a string, or a different string, fails, so "use": 1 drops the
  // key.
  const std::optional<std::string> text = value->string();
  return text && *text == wanted;
}

// The default Fetch, capped at kMaxKeySetBytes, the same bound parse_key_set applies to the text.
platform::FetchResult fetch_key_set(const std::string& url) {
  return platform::fetch_url(url, {kMaxKeySetBytes, kFetchConnectTimeoutMs, kFetchTotalTimeoutMs});
}

}  // namespace

std::optional<KeySet> parse_key_set(std::string_view json) {
  // Checked first, so an oversized text is never parsed.
  if (json.size() > kMaxKeySetBytes) return std::nullopt;
  const std::optional<JsonDocument> document = JsonDocument::parse(json);
  if (!document) return std::nullopt;
  const std::optional<JsonValue> keys = document->root().find("keys");
  // More than kMaxKeysInSet entries rejects the whole set, not just the extra keys.
  if (!keys || !keys->is_array() || keys->size() > kMaxKeysInSet) return std::nullopt;
  KeySet set;
  for (const JsonValue& key : keys->elements()) {
    // An unsuitable entry is skipped rather than failing the set, so the usable keys beside it are
    // still kept.
    if (!key.is_object() || !absent_or(key, "use", "sig") || !absent_or(key, "alg", "RS256")) continue;
    const std::optional<std::string> kty = string_member(key, "kty");
    const std::optional<std::string> kid = string_member(key, "kid");
    const std::optional<std::string> n = string_member(key, "n");
    const std::optional<std::string> e = string_member(key, "e");
    if (!kty || *kty != "RSA" || !kid || kid->empty() || kid->size() > kMaxKeyIdBytes || !n || !e) continue;
    std::optional<std::string> modulus = RozeveCrypto::base64url_decode(*n);
    std::optional<std::string> exponent = RozeveCrypto::base64url_decode(*e);
    if (!modulus || !exponent || modulus->empty() || exponent->empty()) continue;
    // A repeated kid keeps the last entry with that id.
    set[*kid] = RozeveCrypto::RsaPublicKey{std::move(*modulus), std::move(*exponent)};
  }
  // A set with no usable key counts as none, so take_unlocked keeps the keys it had.
  if (set.empty()) return std::nullopt;
  return set;
}

std::optional<uint64_t> cache_max_age_seconds(std::string_view cache_control) {
  std::optional<uint64_t> max_age;
  // Directives are split on commas, trimmed and lower-cased: "public, Max-Age=300" gives 300. A
  // later max-age replaces an earlier one, and a no-store or no-cache anywhere gives nullopt even
  // after a max-age.
  while (!cache_control.empty()) {
    const size_t comma = cache_control.find(',');
    const std::string directive =
        RozeveCrypto::ascii_lower(RozeveCrypto::trim_blanks(cache_control.substr(0, comma)));
    // Consumed before the checks, so each continue moves on to the next directive.
    cache_control = comma == std::string_view::npos ? std::string_view() : cache_control.substr(comma + 1);
    if (directive == "no-store" || directive == "no-cache") return std::nullopt;
    constexpr std::string_view kMaxAge = "max-age=";
    if (!directive.starts_with(kMaxAge)) continue;
    const std::string_view digits = std::string_view(directive).substr(kMaxAge.size());
    // Only plain digits count: "max-age=" or "max-age=-5" is passed over.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Beyond 64 bits is simply very long.
    max_age = RozeveCrypto::parse_plain_decimal(digits).value_or(std::numeric_limits<uint64_t>::max());
  }
  return max_age;
}

// An empty fetch falls back to fetch_key_set.
GoogleKeys::GoogleKeys(std::string url, const GameClock& clock, Fetch fetch)
    : url_(std::move(url)), clock_(clock), fetch_(fetch ? std::move(fetch) : Fetch(fetch_key_set)) {}

std::optional<GoogleKeys::Lookup> GoogleKeys::from_kept_unlocked(const std::string& kid, uint64_t now,
                                                                 bool after_fetch) const {
  // With a fresh set, a known kid is answered from it, and an unknown kid gets kUnknownKey after a
  // fetch or within kRefetchIntervalMs of the last one; otherwise nullopt asks for a fetch. With a
  // stale or empty set, nullopt before a fetch and kUnavailable after.
  if (!keys_.empty() && now < fresh_until_ms_) {
    if (const auto it = keys_.find(kid); it != keys_.end()) return Lookup{Found::kKey, it->second};
    // Example: a fetch begun at 100000 ms answers unknown kids without fetching until 160000 ms.
    const bool fetched_lately = last_fetch_ms_ != 0 && now < last_fetch_ms_ + kRefetchIntervalMs;
    if (after_fetch || fetched_lately) return Lookup{Found::kUnknownKey, {}};
    return std::nullopt;
  }
  if (after_fetch) return Lookup{Found::kUnavailable, {}};
  return std::nullopt;
}

void GoogleKeys::take_unlocked(const platform::FetchResult& result, uint64_t now) {
  // On failure the kept keys and fresh_until_ms_ stay as they were, so a stale set stays stale and
  // the next find fetches again.
  if (result.status != platform::FetchResult::Status::kOk) {
    std::cout << "[GOOGLE] Chiavi di accesso non scaricate da " << url_ << ": " << result.error << std::endl;
    return;
  }
  std::optional<KeySet> set = parse_key_set(result.body);
  if (!set) {
    std::cout << "[GOOGLE] " << url_ << " non ha risposto con chiavi RSA di firma utilizzabili." << std::endl;
    return;
  }
  keys_ = std::move(*set);
  const uint64_t seconds = cache_max_age_seconds(result.cache_control).value_or(0);
  // A missing max-age counts as 0 seconds and is raised to kMinKeepMs; the division test keeps
  // seconds * 1000 from overflowing. Examples: max-age=30 keeps 60000 ms, 3600 keeps 3600000 ms,
  // 200000 keeps kMaxKeepMs.
  const uint64_t keep_ms = seconds > kMaxKeepMs / 1000 ? kMaxKeepMs : std::max(seconds * 1000, kMinKeepMs);
  fresh_until_ms_ = now + keep_ms;
}

GoogleKeys::Lookup GoogleKeys::find(const std::string& kid) {
  platform::MutexLock lock(mutex_);
  if (std::optional<Lookup> kept = from_kept_unlocked(kid, clock_.now_ms(), false)) return *kept;
  if (fetching_) {
    // The fetch under way serves this caller too.
    const uint64_t seen = fetches_done_;
    platform::BlockingScope waiting;
    while (fetches_done_ == seen) lock.wait(fetched_);
  } else {
    fetching_ = true;
    // Set before the fetch, so fetched_lately counts from its start even when it fails.
    last_fetch_ms_ = clock_.now_ms();
    // Released so the network wait never holds mutex_; fetching_ stops other callers from starting
    // a second fetch.
    lock.unlock();
    platform::FetchResult result;
    try {
      platform::BlockingScope waiting;
      result = fetch_(url_);
    } catch (const std::exception& e) {
      // Whatever happens, the waiters must be told the fetch is over.
      result.error = e.what();
    }
    lock.lock();
    // The fetch is over for its waiters even when what it brought cannot
    // be taken (no memory to read it): they would wait forever.
    struct FetchOver {
      GoogleKeys& keys;
      // Runs with mutex_ held: taken above, let go after this scope.
      ~FetchOver() NO_THREAD_SAFETY_ANALYSIS {
        keys.fetching_ = false;
        ++keys.fetches_done_;
        keys.fetched_.notify_all();
      }
    } over{*this};
    // If take_unlocked throws, FetchOver still wakes the waiters as the exception leaves this
    // scope.
    take_unlocked(result, clock_.now_ms());
  }
  // With after_fetch true the answer is never nullopt, so the dereference holds; waiters and
  // fetcher all read the same kept set here.
  return *from_kept_unlocked(kid, clock_.now_ms(), true);
}

}  // namespace ZezozuRiziv
