/*
 * Chooses which ad network serves a rewarded ad, and loads publisher identifiers from
 * configuration text into AdNetworksConfig. Lookup by name and lookup by preference both return
 * entries of kAdNetworks, and both fall back to the Google entry. apply_ads_publisher_conf parses
 * key and value pairs and cleans each value. It then writes each recognised key into its config
 * field through a member pointer, counting how many it set.
 */
#include "game/rules/ad_networks.h"

#include <array>
#include <utility>

#include "platform/config_file.h"

namespace ZezozuRiziv {

namespace {

// These indices address kAdNetworks directly, so its entries must sit in this order, with
// kWaterfallSize covering all four.
constexpr size_t kMoloco = 0;
constexpr size_t kAmazon = 1;
constexpr size_t kMeta = 2;
constexpr size_t kGoogle = 3;
constexpr uint64_t kWaterfallSize = 4;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

struct ConfKey {
  const char* key;
  std::string AdNetworksConfig::*field;
};

// No key sets google_vast_tag: it comes from the built-in default only.
constexpr std::array<ConfKey, 9> kConfKeys = {{
    {"GOOGLE_AD_UNIT_ID", &AdNetworksConfig::google_ad_unit_id},
    {"GOOGLE_PUBLISHER_ID", &AdNetworksConfig::google_publisher_id},
    {"GOOGLE_CLIENT_ID", &AdNetworksConfig::google_client_id},
    {"META_PLACEMENT_ID", &AdNetworksConfig::meta_placement_id},
    {"META_PIXEL_ID", &AdNetworksConfig::meta_pixel_id},
    {"AMAZON_PUB_ID", &AdNetworksConfig::amazon_pub_id},
    {"AMAZON_SLOT_ID", &AdNetworksConfig::amazon_slot_id},
    {"MOLOCO_APP_KEY", &AdNetworksConfig::moloco_app_key},
    {"MOLOCO_AD_UNIT_ID", &AdNetworksConfig::moloco_ad_unit_id},
}};

}  // namespace

const AdNetwork& ad_network_named(std::string_view name) {
  for (const AdNetwork& network : kAdNetworks) {
    if (name == network.name) return network;
  }
  // An unknown or empty name gives the Google entry.
  return kAdNetworks[kGoogle];
}

const AdNetwork& pick_ad_network(std::string_view preference, uint64_t now_ms, uint64_t ads_watched) {
  if (preference.empty() || preference == "auto" || preference == "AUTOMATIC_WATERFALL") {
    // Unsigned wrap-around keeps the sum's remainder: 4 divides 2^64.
    return kAdNetworks[(now_ms + ads_watched) % kWaterfallSize];
  }
  // This is a substring match tested in this order, so "MetaAmazon" picks Amazon, and an all-caps
  // "META" matches nothing and falls back to Google.
  if (contains(preference, "Moloco") || contains(preference, "moloco")) return kAdNetworks[kMoloco];
  if (contains(preference, "Amazon") || contains(preference, "amazon")) return kAdNetworks[kAmazon];
  if (contains(preference, "Meta") || contains(preference, "meta")) return kAdNetworks[kMeta];
  return kAdNetworks[kGoogle];
}

// For example, "a|b\r\n" becomes "a_b".
std::string clean_ad_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|') {
      out += '_';
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

uint64_t apply_ads_publisher_conf(std::string_view text, AdNetworksConfig& config) {
  uint64_t applied = 0;
  for (const auto& [key, raw_value] : platform::parse_config_text(text)) {
    // A CR left inside the line, or a '|', would otherwise split the world
    // file's "A" line when the identifier is saved.
    std::string value = clean_ad_identifier(raw_value);
    // A value that is empty after cleaning leaves the current identifier in place and is not
    // counted.
    if (value.empty()) continue;
    for (const ConfKey& known : kConfKeys) {
      // Keys match exactly and case-sensitively, and unknown keys are ignored. A repeated key
      // overwrites the earlier value and is counted again.
      if (key == known.key) {
        config.*known.field = std::move(value);
        ++applied;
        break;
      }
    }
  }
  return applied;
}

}  // namespace ZezozuRiziv
