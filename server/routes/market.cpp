// The parcel market, billboards and the leaderboard: each route reads its
// parameters, calls one game operation and answers the engine's text. No
// server lock: the engine takes its own.
#include <string>

#include "server/routes/route_groups.h"

namespace ZezozuRiziv::routes {
namespace {

// A flag that is on unless it says "0" or "false" (absent or empty is on).
bool flag_param(const ApiRequest& request, std::string_view key) {
  // The comparison is exact and case-sensitive: absent or empty gives true, "0" gives false, and
  // "False" or "no" give true.
  const std::string value = request.get_param(key);
  return value != "0" && value != "false";
}

// The long name's value, or the short name's when the long one is empty.
std::string param_or(const ApiRequest& request, std::string_view key, std::string_view fallback_key) {
  // For example, imageUrl=x gives x; an empty imageUrl with image=y gives y; if both are empty,
  // the result is empty.
  std::string value = request.get_param(key);
  return value.empty() ? request.get_param(fallback_key) : value;
}

// minBid and buyout fall back to 0.0 when absent and are passed on unchecked; the engine judges
// the currency and both amounts.
RouteAnswer list_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  context.game.list_parcel_for_sale(request.player, request.get_param("key"),
                                                      request.get_param("currency"),
                                                      request.get_double("minBid", 0.0),
                                                      request.get_double("buyout", 0.0), out);
  return out;
}

RouteAnswer cancel_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // Only the caller and the parcel key are passed, so the engine decides whether this player may
  // cancel this sale.
  context.game.cancel_parcel_sale(request.player, request.get_param("key"), out);
  return out;
}

RouteAnswer bid_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // The amount falls back to 0.0, and the currency is passed as raw text for the engine to check.
  context.game.place_bid_or_offer(request.player, request.get_param("key"),
                                                    request.get_param("currency"),
                                                    request.get_double("amount", 0.0), out);
  return out;
}

RouteAnswer accept_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // Only the caller and the key are sent; picking the highest bid is the engine's work.
  context.game.accept_highest_bid(request.player, request.get_param("key"), out);
  return out;
}

// This read-only view ignores the request and answers the engine's text as built.
RouteAnswer auctions_route(const RouteContext& context, const ApiRequest&) {
  return context.game.get_active_auctions_json();
}

RouteAnswer billboard_set_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // Each of the three link fields accepts its long or its short parameter name, and span is on
  // unless the client sends "0" or "false".
  context.game.set_parcel_billboard(
      request.player, request.get_param("key"), request.get_param("title"),
      param_or(request, "imageUrl", "image"), param_or(request, "linkUrl", "link"),
      param_or(request, "socialType", "social"), flag_param(request, "span"), out);
  return out;
}

RouteAnswer billboard_clear_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // cluster is on by default, so a clear request that leaves it out passes true to the engine.
  context.game.clear_parcel_billboard(request.player, request.get_param("key"),
                                                        flag_param(request, "cluster"), out);
  return out;
}

RouteAnswer leaderboard_route(const RouteContext& context, const ApiRequest&) {
  // The leaderboard view, like the auctions view, reads nothing from the request.
  return context.game.get_leaderboard_json();
}

}  // namespace

// The six routes that pass request.player go through add_change with Caller::kPlayer; the auctions
// and leaderboard views use plain add.
void add_market_routes(Router& router) {
  router.add_change("/api/game/market/list", list_route, Caller::kPlayer);
  router.add_change("/api/game/market/cancel", cancel_route, Caller::kPlayer);
  router.add_change("/api/game/market/bid", bid_route, Caller::kPlayer);
  router.add_change("/api/game/market/accept", accept_route, Caller::kPlayer);
  router.add("/api/game/market/auctions", auctions_route);
  router.add_change("/api/game/billboard/set", billboard_set_route, Caller::kPlayer);
  router.add_change("/api/game/billboard/clear", billboard_clear_route, Caller::kPlayer);
  router.add("/api/game/leaderboard", leaderboard_route);
}

}  // namespace ZezozuRiziv::routes
