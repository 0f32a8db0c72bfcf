/*
 * Reads the sign-in settings file and checks Google ID tokens. verify runs in a fixed order: size
 * and shape of the credential, header rules, decoding of payload and signature, the key lookup
 * through GoogleKeys, the RS256 signature, and only then the claims iss, aud, exp, nbf, sub and
 * email. Each failure puts one Italian message into the caller's refusal and returns nullopt; the
 * identity is filled in only after every check has passed.
 */
#include "server/google_sign_in.h"

#include <iostream>
#include <limits>
#include <utility>

#include "crypto/jws.h"
#include "crypto/text.h"
#include "platform/config_file.h"
#include "platform/http_fetch.h"
#include "server/json_reader.h"

namespace ZezozuRiziv {

namespace {

// Every structural failure shares the malformed message, so the refusal never says which part was
// wrong.
constexpr char kMalformedMessage[] = "Credenziale Google non valida: non e' un ID token di Google.";
constexpr char kAlgorithmMessage[] = "Credenziale Google non valida: algoritmo di firma non ammesso (solo RS256).";
constexpr char kUnknownKeyMessage[] = "Credenziale Google non valida: chiave di firma sconosciuta.";
constexpr char kSignatureMessage[] = "Credenziale Google non valida: firma non verificata.";
constexpr char kKeysUnavailableMessage[] =
    "Impossibile verificare l'accesso con Google: chiavi di Google non raggiungibili. Riprova piu' tardi.";
constexpr char kAudienceMessage[] = "Credenziale Google non valida: emessa per un'altra applicazione.";
constexpr char kIssuerMessage[] = "Credenziale Google non valida: non emessa da Google.";
constexpr char kExpiredMessage[] = "Credenziale Google scaduta: accedi di nuovo con Google.";
constexpr char kNotYetMessage[] = "Credenziale Google non ancora valida: controlla l'orologio e riprova.";
constexpr char kIncompleteMessage[] = "Credenziale Google non valida: mancano l'account o l'email.";

// Google's ids are at most 255 characters, e-mail addresses 320.
constexpr size_t kMaxSubjectBytes = 255;
constexpr size_t kMaxEmailBytes = 320;

// A NumericDate claim in whole seconds; nullopt when absent, and `bad` set
// when present but no whole number.
std::optional<uint64_t> seconds_claim(const JsonValue& object, std::string_view key, bool& bad) {
  const std::optional<JsonValue> value = object.find(key);
  if (!value) return std::nullopt;
  // A quoted number has another kind and sets bad; a JSON number's raw text must still pass
  // parse_plain_decimal.
  const std::optional<uint64_t> seconds =
      value->kind() == JsonKind::kNumber ? RozeveCrypto::parse_plain_decimal(value->raw()) : std::nullopt;
  // bad is only ever set, never cleared, so one flag collects the result for both exp and nbf.
  if (!seconds) bad = true;
  return seconds;
}

}  // namespace

GoogleSignInConfig read_google_sign_in_config(const std::string& path) {
  GoogleSignInConfig config;
  std::string text;
  // kTooLarge and kMissing keep the defaults, which leave sign-in off; only kFailed sets
  // read_error.
  switch (platform::read_config_file(path, kMaxGoogleSignInConfBytes, text)) {
    case platform::ConfigRead::kRead:
      break;
    case platform::ConfigRead::kTooLarge:
      std::cout << "[GOOGLE] " << path << " ignorato: supera " << kMaxGoogleSignInConfBytes << " byte." << std::endl;
      return config;
    case platform::ConfigRead::kMissing:
      return config;
    case platform::ConfigRead::kFailed:
      config.read_error = "Impossibile leggere la configurazione dell'accesso con Google " + path +
                          ": il file resta com'e' e il nodo non puo' partire.";
      return config;
  }
  // Unknown keys are ignored; for a repeated key the last one visited wins.
  for (const auto& [key, value] : platform::parse_config_text(text)) {
    if (key == "CLIENT_ID") {
      config.client_id = std::string(value);
    } else if (key == "CERTS_URL") {
      // A refused CERTS_URL leaves the default address in place.
      if (platform::fetch_url_allowed(std::string(value))) {
        config.certs_url = std::string(value);
      } else {
        std::cout << "[GOOGLE] CERTS_URL di " << path
                  << " ignorato: serve un indirizzo https (o http verso questa macchina)." << std::endl;
      }
    }
  }
  return config;
}

// keys_ reads config_.certs_url, which is sound only because config_ is declared before keys_ and
// so is built first.
GoogleSignIn::GoogleSignIn(GoogleSignInConfig config, const GameClock& clock, GoogleKeys::Fetch fetch)
    : config_(std::move(config)), clock_(clock), keys_(config_.certs_url, clock, std::move(fetch)) {}

std::optional<GoogleIdentity> GoogleSignIn::verify(std::string_view credential, std::string& refusal) {
  const auto refuse = [&refusal](const char* message) -> std::optional<GoogleIdentity> {
    refusal = message;
    return std::nullopt;
  };
  if (!enabled()) return refuse(kGoogleSignInOffMessage);
  if (credential.empty()) return refuse("Credenziale Google mancante.");
  // The size bound comes before any decoding.
  if (credential.size() > kMaxGoogleCredentialBytes) return refuse("Credenziale Google troppo lunga.");

  // header.payload.signature, each base64url.
  const size_t first = credential.find('.');
  // Exactly two dots: "a.b" lacks the second and "a.b.c.d" has a third; empty parts are left to
  // the later checks.
  const size_t second = first == std::string_view::npos ? first : credential.find('.', first + 1);
  if (second == std::string_view::npos || credential.find('.', second + 1) != std::string_view::npos) {
    return refuse(kMalformedMessage);
  }
  const std::optional<std::string> header = RozeveCrypto::base64url_decode(credential.substr(0, first));
  const std::optional<JsonDocument> header_json =
      header ? JsonDocument::parse(*header) : std::optional<JsonDocument>();
  if (!header_json || !header_json->root().is_object()) return refuse(kMalformedMessage);
  const JsonValue head = header_json->root();
  // Only the one algorithm Google signs with: never "none", never an HMAC
  // whose secret could be the public key itself.
  const std::optional<std::string> alg = string_member(head, "alg");
  if (!alg || *alg != "RS256") return refuse(kAlgorithmMessage);
  // Extensions this check does not know must not be ignored.
  if (head.find("crit")) return refuse(kMalformedMessage);
  const std::optional<std::string> kid = string_member(head, "kid");
  // A missing or empty kid is refused as an unknown key, with no fetch.
  if (!kid || kid->empty()) return refuse(kUnknownKeyMessage);

  const std::optional<std::string> payload =
      RozeveCrypto::base64url_decode(credential.substr(first + 1, second - first - 1));
  const std::optional<std::string> signature = RozeveCrypto::base64url_decode(credential.substr(second + 1));
  const std::optional<JsonDocument> payload_json =
      payload ? JsonDocument::parse(*payload) : std::optional<JsonDocument>();
  if (!signature || signature->empty() || !payload_json || !payload_json->root().is_object()) {
    return refuse(kMalformedMessage);
  }
  const JsonValue claims = payload_json->root();

  // The only step that may wait on the network, reached only by a token whose shape has passed
  // every local check.
  const GoogleKeys::Lookup key = keys_.find(*kid);
  if (key.found == GoogleKeys::Found::kUnavailable) return refuse(kKeysUnavailableMessage);
  if (key.found == GoogleKeys::Found::kUnknownKey) return refuse(kUnknownKeyMessage);
  // The signed input is the base64url text header.payload as it stands in the credential, not the
  // decoded bytes.
  if (!RozeveCrypto::verify_rs256(key.key, credential.substr(0, second), *signature)) {
    return refuse(kSignatureMessage);
  }

  const std::optional<std::string> iss = string_member(claims, "iss");
  // Both issuer forms are accepted, and nothing else.
  if (!iss || (*iss != "accounts.google.com" && *iss != "https://accounts.google.com")) {
    return refuse(kIssuerMessage);
  }
  const std::optional<std::string> aud = string_member(claims, "aud");
  // aud must be a string equal to client_id as a whole.
  if (!aud || *aud != config_.client_id) return refuse(kAudienceMessage);
  bool bad_time = false;
  const std::optional<uint64_t> exp = seconds_claim(claims, "exp", bad_time);
  const std::optional<uint64_t> nbf = seconds_claim(claims, "nbf", bad_time);
  // exp is required; nbf is optional, but a present nbf that is no whole number refuses the token
  // like a bad exp.
  if (!exp || bad_time) return refuse(kMalformedMessage);
  // Whole seconds, truncated from the game clock's milliseconds.
  const uint64_t now_s = clock_.now_ms() / 1000;
  // Valid while now < exp + skew; an exp that near 2^64 never passes.
  if (*exp <= std::numeric_limits<uint64_t>::max() - kGoogleClockSkewSeconds &&
      now_s >= *exp + kGoogleClockSkewSeconds) {
    // Example: with exp 1000 and 60 seconds of skew, the token is refused once now_s reaches 1060.
    return refuse(kExpiredMessage);
  }
  // Example: with nbf 1000, now_s 940 passes (940 + 60 is not below 1000), while 939 is refused.
  if (nbf && now_s + kGoogleClockSkewSeconds < *nbf) return refuse(kNotYetMessage);

  GoogleIdentity identity;
  const std::optional<std::string> sub = string_member(claims, "sub");
  const std::optional<std::string> email = string_member(claims, "email");
  // Both sub and email are required and bounded, so an account without an email cannot sign in.
  if (!sub || sub->empty() || sub->size() > kMaxSubjectBytes || !email || email->empty() ||
      email->size() > kMaxEmailBytes) {
    return refuse(kIncompleteMessage);
  }
  identity.subject = *sub;
  identity.email = *email;
  // Google sends a JSON true; older tokens carried the text "true".
  if (const std::optional<JsonValue> verified = claims.find("email_verified")) {
    // A present claim in neither form sets false; an absent claim leaves the field as
    // GoogleIdentity starts it.
    identity.email_verified = verified->raw() == "true" || verified->string() == std::optional<std::string>("true");
  }
  // The name is optional and stays empty when absent.
  identity.name = string_member(claims, "name").value_or("");
  // The picture is shown by pages: only an https address is kept.
  const std::string picture = string_member(claims, "picture").value_or("");
  if (picture.starts_with("https://")) identity.picture = picture;
  return identity;
}

}  // namespace ZezozuRiziv
