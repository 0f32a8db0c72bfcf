// Community routes: the list and detail views, founding, joining, leaving
// and the notice board. The engine checks and answers; no server lock.
#include "server/routes/route_groups.h"

namespace ZezozuRiziv::routes {
namespace {

// The request is not read at all; the answer is exactly the text the engine builds.
RouteAnswer list_route(const RouteContext& context, const ApiRequest&) { return context.game.get_cer_list_json(); }

RouteAnswer detail_route(const RouteContext& context, const ApiRequest& request) {
  // Both "id" and "addr" go to the engine unchecked, so checking them, and deciding what an empty
  // value means, is left to the engine.
  return context.game.get_cer_detail_json(request.get_param("id"), request.get_param("addr"));
}

RouteAnswer create_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // The engine's return value is discarded: whether it succeeds or refuses, the route answers with
  // whatever text the engine wrote into out.
  static_cast<void>(context.game.create_cer_community(request.player, request.get_param("name"),
                                                      request.get_param("tag"), request.get_param("desc"),
                                                      request.get_param("emblem"), out));
  return out;
}

RouteAnswer join_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // The player who joins comes from request.player, not from a parameter; only the community id is
  // read from the request.
  static_cast<void>(context.game.join_cer_community(request.player, request.get_param("id"), out));
  return out;
}

RouteAnswer leave_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  // No community id is passed, only the caller, so the engine picks which community is left from
  // the player alone.
  static_cast<void>(context.game.leave_cer_community(request.player, out));
  return out;
}

// Posts on the board of the caller's own community.
RouteAnswer message_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  static_cast<void>(context.game.post_cer_message(request.player, request.get_param("text"),
                                                  request.get_param("emoji"), out));
  return out;
}

}  // namespace

// The two views use plain add, while the four routes that pass request.player to the engine go
// through add_change with Caller::kPlayer.
void add_community_routes(Router& router) {
  router.add("/api/cer/list", list_route);
  router.add("/api/cer/detail", detail_route);
  router.add_change("/api/cer/create", create_route, Caller::kPlayer);
  router.add_change("/api/cer/join", join_route, Caller::kPlayer);
  router.add_change("/api/cer/leave", leave_route, Caller::kPlayer);
  router.add_change("/api/cer/message", message_route, Caller::kPlayer);
}

}  // namespace ZezozuRiziv::routes
