// A wallet's own sign-in (EIP-4361): the message to sign, the login with
// its signature, and linking a wallet to a login account with the same
// proof. The signature is checked here, outside the game lock; the engine
// only issues the session or moves the profile.
#include "server/routes/route_groups.h"
#include "server/routes/route_support.h"

namespace ZezozuRiziv::routes {
namespace {

// The scheme the page was reached over: a TLS front in the way says so.
std::string_view page_scheme(const ApiRequest& request) {
  return request.header("X-Forwarded-Proto") == "https" ? "https" : "http";
}

RouteAnswer challenge_route(const RouteContext& context, const ApiRequest& request) {
  std::string error;
  const std::optional<std::string> message = context.wallet_challenges.issue(
      request.get_param("addr"), request.header("Host"), page_scheme(request), context.clock.now_ms(), error);
  if (!message) return error_json(error);
  JsonWriter json;
  json.begin_object().field("status", "ok").field("challenge", *message).end_object();
  return json.take();
}

// The wallet that signed the request's "message", or the refusal.
std::optional<std::string> signed_wallet(const RouteContext& context, const ApiRequest& request, std::string& refusal) {
  std::string error;
  std::optional<std::string> wallet = context.wallet_challenges.verify(
      request.get_param("message"), request.get_param("signature"), context.clock.now_ms(), error);
  if (!wallet) refusal = error_json(error);
  return wallet;
}

RouteAnswer login_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  const std::optional<std::string> wallet = signed_wallet(context, request, out);
  if (wallet) static_cast<void>(context.game.login_wallet_user(*wallet, out));
  return out;
}

constexpr char kOtherWalletRefusal[] =
    "Il wallet indicato non e' quello che ha firmato il messaggio: firma con il wallet da collegare.";

// Whoever links a wallet plays it: the wallet's own signature is asked.
RouteAnswer connect_route(const RouteContext& context, const ApiRequest& request) {
  std::string out;
  const std::optional<std::string> wallet = signed_wallet(context, request, out);
  if (!wallet) return out;
  if (names_other_address(context, request, "wallet", *wallet)) return error_json(kOtherWalletRefusal);
  static_cast<void>(context.game.connect_user_wallet(request.get_param("token"), *wallet, out));
  return out;
}

}  // namespace

void add_wallet_routes(Router& router) {
  router.add("/api/auth/wallet/challenge", challenge_route);
  router.add_change("/api/auth/wallet/login", login_route);
  router.add_change("/api/auth/wallet/connect", connect_route);
}

}  // namespace ZezozuRiziv::routes
