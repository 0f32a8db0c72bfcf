// Login accounts: registration, password and Google sign-in, the profile
// and logout (a wallet's own sign-in and wallet linking: wallet.cpp). Each
// route passes its parameters to one engine operation and sends the
// engine's answer, refusals included; Google's token is verified first
// (server/google_sign_in.h).
#include <optional>

#include "server/routes/route_groups.h"
#include "server/routes/route_support.h"

namespace ZezozuRiziv::routes {
namespace {

RouteAnswer register_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  static_cast<void>(context.game.register_user(request.get_param("username"), request.get_param("email"),
                                               request.get_param("password"), out));
  return out;
}

RouteAnswer login_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  static_cast<void>(context.game.login_user(request.get_param("identifier"), request.get_param("password"), out));
  return out;
}

// The ID token is checked here, holding no lock of the node (its keys may
// have to be fetched first); the game sees only a verified identity.
RouteAnswer google_route(const RouteContext& context, const ApiRequest& request) {
  std::string refusal;
  const std::optional<GoogleIdentity> identity =
      context.google_sign_in.verify(request.get_param("credential"), refusal);
  if (!identity) return error_json(refusal);
  std::string out;
  static_cast<void>(context.game.login_google_user(*identity, out));
  return out;
}

// What the page needs for Google's button; the client id is public.
RouteAnswer google_config_route(const RouteContext& context, const ApiRequest&) {
  JsonWriter json;
  json.begin_object()
      .field("status", "ok")
      .field("enabled", context.google_sign_in.enabled())
      .field("client_id", context.google_sign_in.client_id());
  return json.end_object().take();
}

RouteAnswer me_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  static_cast<void>(context.game.get_user_profile(request.get_param("token"), out));
  return out;
}

RouteAnswer logout_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  static_cast<void>(context.game.logout_user(request.get_param("token"), out));
  return out;
}

}  // namespace

void add_account_routes(Router& router) {
  // Not served as changes: their password hash, or the wait for Google's
  // keys, comes before their short change, and must not hold one of the
  // few change slots meanwhile. The hashes have their own bound
  // (GameEngine::password_work_).
  router.add("/api/auth/register", register_route);
  router.add("/api/auth/login", login_route);
  router.add("/api/auth/google", google_route);
  router.add("/api/auth/google/config", google_config_route);
  router.add("/api/auth/me", me_route);
  router.add_change("/api/auth/logout", logout_route);
}

}  // namespace ZezozuRiziv::routes
