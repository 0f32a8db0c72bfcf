/*
 * Turns a raw request into an ApiRequest, builds the route table from every route group, and
 * answers a request by the handler of its exact path. Each registration fills `routes_`, and may
 * also mark the path in `changes_` or `addressed_`; the server reads those sets to schedule a
 * write and to fill in the client's address. `route` runs the session check of a player's route
 * before its handler, so a refusal is sent without calling the handler.
 */
#include "server/router.h"

#include "server/routes/route_groups.h"
#include "server/routes/route_support.h"

namespace ZezozuRiziv {

std::optional<ApiRequest> ApiRequest::parse(std::string_view raw) {
  if (!http::is_page_or_route(raw)) return std::nullopt;
  // Anything that passed is_page_or_route and does not start with "GET" is taken as a POST.
  const bool is_get = raw.starts_with("GET");

  ApiRequest request;
  request.method = is_get ? "GET" : "POST";
  const std::string target = http::request_target(raw);
  request.path = std::string(http::target_path(target));
  // A POST under "/api/" brings its form body.
  request.query = is_get ? target : http::build_query_text(target, http::request_body(raw));
  request.raw = raw;
  return request;
}

Router Router::api() {
  Router router;
  // Groups run in their listed order, so when two groups add the same path, the earlier group's
  // handler is kept.
  for (const routes::RouteGroup add_group : routes::kRouteGroups) add_group(router);
  return router;
}

void Router::add(std::string_view path, RouteHandler handler, Caller caller) {
  // emplace never overwrites: the later registration is dropped and its path recorded.
  if (!routes_.emplace(std::string(path), Route{handler, caller}).second) duplicate_paths_.emplace_back(path);
}

void Router::add(std::initializer_list<std::string_view> aliases, RouteHandler handler, Caller caller) {
  for (const std::string_view path : aliases) add(path, handler, caller);
}

void Router::add_change(std::string_view path, RouteHandler handler, Caller caller) {
  add(path, handler, caller);
  // The path is marked a change even when add found it taken, so the first handler is then served
  // as a change.
  changes_.emplace(path);
}

void Router::add_change(std::initializer_list<std::string_view> aliases, RouteHandler handler, Caller caller) {
  for (const std::string_view path : aliases) add_change(path, handler, caller);
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> all;
  all.reserve(routes_.size());
  for (const auto& [path, route] : routes_) all.push_back(path);
  return all;
}

Caller Router::caller(const std::string& path) const {
  const auto it = routes_.find(path);
  // An unknown path reads as open to anyone, the same answer as a route added without a caller.
  return it == routes_.end() ? Caller::kAnyone : it->second.caller;
}

void Router::add_addressed(std::string_view path, RouteHandler handler) {
  add(path, handler);
  addressed_.emplace(path);
}

bool Router::is_change_request(std::string_view raw) const {
  // Only the line that names the path is read: this runs before dispatch.
  if (!http::is_page_or_route(raw)) return false;
  return is_change(std::string(http::target_path(http::request_target(raw))));
}

namespace {

// The player a request may act for, or its refusal: every route of a player
// passes here, and no handler checks the session again.
std::optional<std::string> authorize(const RouteContext& context, ApiRequest& request, Caller caller) {
  // Both kPlayer and kAnyPlayer need a live session here; only kPlayer also checks "addr" and
  // "author" and sets request.player, so a kAnyPlayer handler sees it empty.
  const std::optional<std::string> player = context.game.session_player(request.get_param("token"));
  if (!player) return routes::error_json(kNoSessionRefusal);
  if (caller == Caller::kPlayer) {
    // A player named beside the session must be the one it plays.
    for (const std::string_view key : {"addr", "author"}) {
      if (routes::names_other_address(context, request, key, *player)) return routes::error_json(kOtherPlayerRefusal);
    }
    request.player = *player;
  }
  return std::nullopt;
}

}  // namespace

RouteAnswer Router::route(const RouteContext& context, ApiRequest& request) const {
  const auto it = routes_.find(request.path);
  // A path added with a null handler declines like an unknown one, and dispatch then passes the
  // request to the JSON-RPC.
  if (it == routes_.end() || it->second.handler == nullptr) return std::nullopt;
  const Route& route = it->second;
  if (route.caller != Caller::kAnyone) {
    if (std::optional<std::string> refusal = authorize(context, request, route.caller)) return refusal;
  }
  return route.handler(context, request);
}

}  // namespace ZezozuRiziv
