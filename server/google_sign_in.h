// Google sign-in: the ID token (a JWT signed RS256) that Google Identity
// Services gives the web page, checked before the game is asked anything.
// A token counts only when its header names RS256 and a key Google
// publishes (server/google_keys.h), its signature verifies with that key,
// its "aud" is this node's client id, its "iss" is Google's and its "exp"
// has not passed (a minute of clock skew allowed, on the game's clock). The
// identity then comes from its claims alone.
//
// Configuration: config/google_sign_in.conf (relative to the working
// directory), KEY=VALUE lines read as config/ads_publisher.conf is:
// CLIENT_ID, the OAuth client id of the page's button (ending in
// ".apps.googleusercontent.com"); CERTS_URL, where the keys are fetched
// (default Google's; https, or http to this machine only). Without a
// CLIENT_ID, Google sign-in is off.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "game/engine/game_engine.h"
#include "game/model/game_clock.h"
#include "server/google_keys.h"

namespace ZezozuRiziv {

inline constexpr char kGoogleSignInConfPath[] = "config/google_sign_in.conf";
inline constexpr char kGoogleCertsUrl[] = "https://www.googleapis.com/oauth2/v3/certs";
// A larger file is not read: it cannot be two settings.
inline constexpr uint64_t kMaxGoogleSignInConfBytes = 64 * 1024;
// Google's ID tokens are about 1 KB: a longer credential is refused before
// it is decoded.
inline constexpr size_t kMaxGoogleCredentialBytes = 16 * 1024;
// How far "exp" may lie behind the clock.
inline constexpr uint64_t kGoogleClockSkewSeconds = 60;

inline constexpr char kGoogleSignInOffMessage[] = "Accesso con Google non configurato su questo nodo.";

struct GoogleSignInConfig {
  std::string client_id;  // empty: Google sign-in is off
  std::string certs_url = kGoogleCertsUrl;
  // Set, in Italian and naming the file, when the file exists but cannot
  // be read: the node does not start (nor replaces it).
  std::string read_error;
};

// The settings of the file at `path`; a missing file leaves Google sign-in
// off, one that exists but cannot be read sets read_error. A file too large, or a CERTS_URL that may not be fetched, is
// reported on the console (and the default kept for the latter).
GoogleSignInConfig read_google_sign_in_config(const std::string& path);

class GoogleSignIn {
 public:
  // `fetch`: how the keys are fetched (default: from the web).
  GoogleSignIn(GoogleSignInConfig config, const GameClock& clock, GoogleKeys::Fetch fetch = {});

  bool enabled() const { return !config_.client_id.empty(); }
  const std::string& client_id() const { return config_.client_id; }
  // Why the configuration file could not be read; empty when it could.
  const std::string& config_error() const { return config_.read_error; }

  // The identity of a good token; otherwise nullopt and the Italian
  // refusal in `refusal`. May wait for the keys' fetch: call it holding no
  // lock.
  std::optional<GoogleIdentity> verify(std::string_view credential, std::string& refusal);

 private:
  const GoogleSignInConfig config_;
  const GameClock& clock_;
  GoogleKeys keys_;
};

}  // namespace ZezozuRiziv
