// Rewarded ads: opening a session, following its quartiles, paying the view,
// the status view, and the identifiers handed to the client's ad SDKs.
#include <algorithm>
#include <iostream>
#include <mutex>

#include "crypto/json_writer.h"
#include "crypto/sha256.h"
#include "game/engine/game_engine.h"
#include "game/model/text_safety.h"
#include "game/rules/ad_networks.h"
#include "game/rules/cooldown.h"
#include "platform/config_file.h"

namespace ZezozuRiziv {

namespace {

// The server's secret in every session token (15 characters).
constexpr char kSsvKey[] = "zr$SSV#k3y!2026";
static_assert(sizeof kSsvKey - 1 == 15);
// Number of characters of the SHA-256 text kept as the session token; the claim signature keeps
// kSignatureChars of its own hash.
constexpr size_t kTokenChars = 32;
constexpr size_t kSignatureChars = 24;

// A "wc" advert pays at most once per 30 minutes.
constexpr uint64_t kWcCooldownMs = 1'800'000;
// Each "boost" view adds an hour of x10 production, up to 5 hours ahead.
constexpr uint64_t kBoostGrantMs = 3'600'000;
// 18,000,000 ms is five hours: a boost start is refused once the boost already ends this far past
// now, and a claim clamps any extension to it.
constexpr uint64_t kBoostCapMs = 18'000'000;
// A view claimed sooner than this was not watched.
constexpr uint64_t kMinViewMs = 13'500;
// Added to the player's kWh on every claimed view, 15 for a wc view and 5 for a boost view.
constexpr double kWcBonusKwh = 15.0;
constexpr double kBoostBonusKwh = 5.0;
// Paid when the session promised nothing.
constexpr uint64_t kFallbackRewardWc = 50;
// Only sent to the client as duration_sec. The claim checks kMinViewMs, 13.5 s, so a claim 1.5 s
// before the advertised end still passes.
constexpr uint64_t kAdvertisedDurationSec = 15;

// How the status view splits the ad revenue.
constexpr double kPhotovoltaicFundShare = 0.6;
constexpr double kAnimalOasisFundShare = 0.3;
constexpr double kNodePoolFundShare = 0.1;

// The two values stored in player.ad_type and echoed as ad_type; the claim compares the stored
// type against kBoostType.
constexpr char kBoostType[] = "boost";
constexpr char kWcType[] = "wc";

// Keeps the first chars characters of the hash text; substr clamps, so a larger chars returns the
// whole string.
std::string hash_prefix(const std::string& text, size_t chars) {
  return RozeveCrypto::SHA256::hash_string(text).substr(0, chars);
}

// Clamps instead of wrapping: a = UINT64_MAX - 10 and b = 20 give UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The quartile's bit in the session's mask; 0 for a value that names none.
uint32_t quartile_bit(int32_t quartile) {
  // Accepts the ordinal 1..4 or the percentage 25..100, so 2 and 50 both give bit 2; all four
  // quartiles make mask 15.
  switch (quartile) {
    case 1:
    case 25:
      return 1;
    case 2:
    case 50:
      return 2;
    case 3:
    case 75:
      return 4;
    case 4:
    case 100:
      return 8;
    default:
      return 0;
  }
}

// The Google, Meta and Amazon identifiers, as both the session and the
// status view show them (the session adds Moloco's).
void put_identifiers(JsonWriter& json, const AdNetworksConfig& ids) {
  json.field("google_ad_unit_id", ids.google_ad_unit_id)
      .field("google_publisher_id", ids.google_publisher_id)
      .field("google_client_id", ids.google_client_id)
      .field("google_vast_tag", ids.google_vast_tag)
      .field("meta_placement_id", ids.meta_placement_id)
      .field("meta_pixel_id", ids.meta_pixel_id)
      .field("amazon_pub_id", ids.amazon_pub_id)
      .field("amazon_slot_id", ids.amazon_slot_id);
}

}  // namespace

std::string GameEngine::start_ad_session(const std::string& address, const std::string& network_preference,
                                         const std::string& ad_type) {
  std::string refusal;
  if (!keys_usable(address, refusal)) return refusal;
  platform::WriteLock lock(game_mutex);
  PlayerProfile& player = acting_player_unlocked(address);
  const std::string addr = player.address;
  const uint64_t now = now_ms();
  // Only the exact strings "boost" and "BOOST" select a boost; any other ad_type, empty included,
  // opens a wc session.
  const bool boost = ad_type == "boost" || ad_type == "BOOST";

  JsonWriter json;
  if (!boost) {
    // last_wc_ad_ms is set only when a wc view is claimed, so opening sessions alone never starts
    // the cooldown.
    const uint64_t left = cooldown_left_ms(player.last_wc_ad_ms, kWcCooldownMs, now);
    if (left > 0) {
      json.begin_object()
          .field("status", "error")
          .field("message", "Limite raggiunto: puoi guadagnare Watt Coin da sponsor una volta ogni 30 minuti.")
          .field("cooldown_remaining_sec", left / 1000)
          .field("ad_type", kWcType)
          .end_object();
      return json.take();
    }
  } else if (player.boost_10x_until_ms >= now + kBoostCapMs) {
    json.begin_object()
        .field("status", "error")
        .field("message", "Hai raggiunto il limite massimo accumulabile di 5 ore di Spinta Energetica x10!")
        .field("boost_until_ms", player.boost_10x_until_ms)
        .field("ad_type", kBoostType)
        .end_object();
    return json.take();
  }

  const AdNetwork& network = pick_ad_network(network_preference, now, player.ads_watched);
  const char* type = boost ? kBoostType : kWcType;
  // A session already open is replaced; nothing here is saved.
  player.ad_token = hash_prefix(addr + "_" + network.name + "_" + type + "_" + std::to_string(now) + kSsvKey,
                                kTokenChars);
  player.ad_network = network.name;
  player.ad_type = type;
  player.ad_started_ms = now;
  // The promised reward is stored for both types but paid only for wc; a zero here makes the claim
  // pay kFallbackRewardWc.
  player.ad_reward = network.reward_wc;
  player.ad_quartile_mask = 0;

  json.begin_object()
      .field("status", "ok")
      .field("network", network.name)
      .field("ad_type", type)
      .field("ad_token", player.ad_token)
      .field("duration_sec", kAdvertisedDurationSec)
      .field("reward", boost ? uint64_t{0} : network.reward_wc)
      .field("boost_grant_sec", boost ? kBoostGrantMs / 1000 : uint64_t{0});
  json.key("bonus_kwh").fixed(boost ? kBoostBonusKwh : kWcBonusKwh, 2);
  json.key("ecpm_eur").fixed(network.ecpm_eur, 2);
  json.key("sdk_config").begin_object();
  put_identifiers(json, ads_config);
  json.field("moloco_app_key", ads_config.moloco_app_key).field("moloco_ad_unit_id", ads_config.moloco_ad_unit_id);
  // Two end_object calls close sdk_config and then the outer object.
  return json.end_object().end_object().take();
}

bool GameEngine::record_ad_quartile(const std::string& address, const std::string& token, int32_t quartile,
                                    std::string& out) {
  if (!keys_usable(address, out)) return false;
  platform::WriteLock lock(game_mutex);
  PlayerProfile& player = get_or_create_player_unlocked(normalize_addr(address));
  // An empty stored token means no session is open, so no quartile is recorded after a claim or
  // before a start.
  if (token.empty() || player.ad_token.empty() || token != player.ad_token) {
    out = error_json("Sessione SSV non valida per il tracking quartile");
    return false;
  }
  // Progress lives in memory only: nothing is saved.
  player.ad_quartile_mask |= quartile_bit(quartile);
  JsonWriter json;
  json.begin_object()
      .field("status", "ok")
      .field("quartile", quartile)
      .field("mask", player.ad_quartile_mask)
      .end_object();
  out = json.take();
  return true;
}

bool GameEngine::claim_ad_session(const std::string& address, const std::string& token, std::string& out) {
  if (!keys_usable(address, out)) return false;
  // The lambda runs as one change on a player accrued up to date; returning false from it refuses
  // the change.
  return change_for(address, Accrual::kUpToDate, out, [&](PlayerProfile& player, std::string& out) REQUIRES(game_mutex) {
    if (token.empty() || player.ad_token.empty() || token != player.ad_token) {
      out = error_json("Token Anti-Cheat SSV non valido o gia' riscattato");
      return false;
    }
    const uint64_t now = now_ms();
    // The first test also rejects a clock that went back past the start. A claim 13,499 ms after
    // the start fails; one at 13,500 ms passes.
    if (now < player.ad_started_ms || now - player.ad_started_ms < kMinViewMs) {
      out = error_json("Anti-Cheat Server SSV: riproduzione dello spot non ancora completata!");
      return false;
    }

    // Looked up by the name stored at start, so the counter and revenue credited belong to the
    // network the session was opened with.
    const AdNetwork& network = ad_network_named(player.ad_network);
    // Snapshots the ad config and counters before they change, so an undone change restores them.
    touch_ads_unlocked();
    // Any name other than moloco, amazon or meta counts as a Google impression.
    uint64_t& impressions = network.name == std::string_view("moloco")   ? moloco_impressions
                            : network.name == std::string_view("amazon") ? amazon_impressions
                            : network.name == std::string_view("meta")   ? meta_impressions
                                                                         : google_impressions;
    ++impressions;
    total_revenue_eur += network.revenue_eur;

    const std::string type = player.ad_type.empty() ? kWcType : player.ad_type;
    uint64_t reward = 0;
    uint64_t boost_remaining_sec = 0;
    double bonus_kwh = kWcBonusKwh;
    if (type == kBoostType) {
      // Each view adds an hour after what is left, never past 5 hours from now.
      const uint64_t cap = now + kBoostCapMs;
      // Extends from now if the boost has lapsed, otherwise from its end. With 4.5 h left this
      // gives 5.5 h, which is clamped to 5 h; with none left it gives exactly 1 h.
      const uint64_t extended = saturating_add(std::max(now, player.boost_10x_until_ms), kBoostGrantMs);
      player.boost_10x_until_ms = std::min(cap, extended);
      boost_remaining_sec = player.boost_10x_until_ms > now ? (player.boost_10x_until_ms - now) / 1000 : 0;
      bonus_kwh = kBoostBonusKwh;
    } else {
      player.last_wc_ad_ms = now;
      reward = player.ad_reward != 0 ? player.ad_reward : kFallbackRewardWc;
      player.coins = saturating_add(player.coins, reward);
    }
    // Counts views of both types and feeds the next pick_ad_network call.
    ++player.ads_watched;
    player.kwh += bonus_kwh;
    // Computed from the token before it is cleared below, together with the claim time.
    const std::string signature = hash_prefix(token + "_VERIFIED_" + std::to_string(now), kSignatureChars);

    // The token is spent; the start time and type stay as they were.
    player.ad_token.clear();
    player.ad_network.clear();
    player.ad_reward = 0;
    player.ad_quartile_mask = 0;

    JsonWriter json;
    json.begin_object()
        .field("status", "ok")
        .field("network", network.name)
        .field("ad_type", type)
        .field("ssv_signature", signature)
        .field("reward_coins", reward);
    json.key("bonus_kwh").fixed(bonus_kwh, 3);
    // Reflects the boost end after this claim, so a wc claim still reports a boost that is
    // running.
    json.field("boost_active", now < player.boost_10x_until_ms)
        .field("boost_10x_until_ms", player.boost_10x_until_ms)
        .field("boost_remaining_sec", boost_remaining_sec);
    json.key("revenue_eur").fixed(network.revenue_eur, 3);
    json.key("total_revenue_eur").fixed(total_revenue_eur, 3);
    json.field("coins", player.coins);
    json.key("kwh").fixed(player.kwh, 2);
    out = json.end_object().take();
    return true;
  });
}

std::string GameEngine::get_ads_status_json() const {
  // Takes only the read lock; code already holding game_mutex calls the unlocked variant directly.
  platform::ReadLock lock(game_mutex);
  return ads_status_json_unlocked();
}

std::string GameEngine::ads_status_json_unlocked() const {
  // The Moloco counter is not part of the shown total.
  const uint64_t total = google_impressions + meta_impressions + amazon_impressions;
  JsonWriter json;
  json.begin_object().field("status", "ok");
  json.key("config").begin_object();
  put_identifiers(json, ads_config);
  json.end_object();
  json.key("telemetry")
      .begin_object()
      .field("google_impressions", google_impressions)
      .field("meta_impressions", meta_impressions)
      .field("amazon_impressions", amazon_impressions)
      .field("total_impressions", total);
  json.key("total_revenue_eur").fixed(total_revenue_eur, 3);
  // The three shares add up to 1.0, so 2.000 EUR of revenue shows as 1.200, 0.600 and 0.200.
  json.key("srl_photovoltaic_fund_eur").fixed(total_revenue_eur * kPhotovoltaicFundShare, 3);
  json.key("coop_animal_oasis_fund_eur").fixed(total_revenue_eur * kAnimalOasisFundShare, 3);
  json.key("node_pool_fund_eur").fixed(total_revenue_eur * kNodePoolFundShare, 3);
  return json.end_object().end_object().take();
}

bool GameEngine::update_ads_config(const std::string& google_ad_unit_id, const std::string& meta_placement_id,
                                   const std::string& meta_pixel_id, const std::string& amazon_pub_id,
                                   const std::string& amazon_slot_id, std::string& out) {
  return change(out, [&](std::string& out) REQUIRES(game_mutex) {
    // Records the config and counters for undo before any field is replaced.
    touch_ads_unlocked();
    const auto set = [](std::string& field, const std::string& text) {
      // A value that cleans to empty leaves its field as it was, so passing "" keeps the current
      // identifier.
      std::string cleaned = clean_ad_identifier(text);
      if (!cleaned.empty()) field = std::move(cleaned);
    };
    set(ads_config.google_ad_unit_id, google_ad_unit_id);
    set(ads_config.meta_placement_id, meta_placement_id);
    set(ads_config.meta_pixel_id, meta_pixel_id);
    set(ads_config.amazon_pub_id, amazon_pub_id);
    set(ads_config.amazon_slot_id, amazon_slot_id);
    // Saved also when nothing changed.
    out = ads_status_json_unlocked();
    return true;
  });
}

void GameEngine::read_ads_publisher_conf_unlocked(const std::string& path) {
  std::string text;
  // The read is capped at kMaxAdsConfBytes, and only a complete read is applied onto ads_config.
  switch (platform::read_config_file(path, kMaxAdsConfBytes, text)) {
    case platform::ConfigRead::kRead:
      apply_ads_publisher_conf(text, ads_config);
      return;
    case platform::ConfigRead::kTooLarge:
      std::cout << "[GIOCO] " << path << " ignorato: supera " << kMaxAdsConfBytes << " byte." << std::endl;
      return;
    // A missing or unreadable file is passed over silently and leaves ads_config as it was; only
    // an oversized file is logged.
    case platform::ConfigRead::kMissing:
    case platform::ConfigRead::kFailed:
      return;
  }
}

}  // namespace ZezozuRiziv
