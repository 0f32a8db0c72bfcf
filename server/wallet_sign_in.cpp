/*
 * Builds and checks wallet sign-in messages. issue writes a text with a fresh random nonce and an
 * expiry, and remembers that text under its nonce. verify parses a returned text and checks its
 * chain, its expiry and its personal_sign signature. It then accepts the text only when it matches
 * the stored one for that nonce, and erases the entry so it works once. format_sign_in_message and
 * parse_sign_in_message mirror each other line for line. Two civil-date conversions turn Unix
 * milliseconds into the message's UTC times and back. The map by nonce and the issue-order queue
 * are both guarded by mu_.
 */
#include "server/wallet_sign_in.h"

#include <array>
#include <vector>

#include "crypto/eth_address.h"
#include "crypto/sha256.h"
#include "crypto/text.h"
#include "platform/random.h"

namespace ZezozuRiziv {

namespace {

// The first line is the domain followed by this tail; parsing takes as the domain everything that
// comes before the tail.
constexpr std::string_view kHeaderTail = " wants you to sign in with your Ethereum account:";
constexpr char kStatement[] =
    "Accedi a ZeriroRivi con questo wallet. La firma non invia transazioni e non costa nulla.";
constexpr std::string_view kVersion = "1";
// The number of random bytes drawn for each nonce; the nonce in the message is their hex text.
constexpr size_t kNonceBytes = 16;
// The longest Host header a message names: a DNS name and a port.
constexpr size_t kMaxDomainBytes = 260;

constexpr std::string_view kUriKey = "URI: ";
constexpr std::string_view kVersionKey = "Version: ";
constexpr std::string_view kChainIdKey = "Chain ID: ";
constexpr std::string_view kNonceKey = "Nonce: ";
constexpr std::string_view kIssuedAtKey = "Issued At: ";
constexpr std::string_view kExpirationKey = "Expiration Time: ";

constexpr char kUnknownNonce[] =
    "Richiesta di accesso sconosciuta, gia' usata o scaduta: chiedi un nuovo messaggio da firmare.";

// Splits at every '\n' and keeps empty pieces: "a\n\nb" gives three lines, and a trailing newline
// adds an empty last line. A '\r' is kept, so CRLF text fails the exact checks of the parser.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's
// algorithms, proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes 1970-01-01 day 0. For that date, y becomes 1969, era is 4, yoe is 369, doy is
  // 1532 / 5 = 306 and doe is 135080; 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10; that yields day
// 1 and month 1, and the year becomes 1969 + 1 = 1970.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Exactly `width` digits at `at`.
std::optional<unsigned> digits(std::string_view text, size_t at, size_t width) {
  // Refuses a field that would run past the end of the text. With a width of at most 4, the value
  // is at most 9999, so the unsigned value cannot overflow.
  if (at + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// Only left-pads with zeros; a value already wider than width is kept whole.
std::string pad(unsigned value, int width) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
  return text;
}

// The value of the line at `at` when it begins with `key`.
std::optional<std::string_view> keyed(const std::vector<std::string_view>& lines, size_t at, std::string_view key) {
  // The value is the rest of the line after the key, kept as it is, spaces included.
  if (at >= lines.size() || !lines[at].starts_with(key)) return std::nullopt;
  return lines[at].substr(key.size());
}

// Always returns false, so that take can return its result directly as a failure.
bool missing(std::string& error, std::string_view what) {
  error = "Messaggio di accesso incompleto o alterato: manca la riga \"" + std::string(what) + "\".";
  return false;
}

}  // namespace

// Splits the milliseconds into whole days and a remainder. For example, 86,400,001 ms is day 1
// plus 1 ms, which gives 1970-01-02T00:00:00.001Z. Milliseconds are always written, so the output
// is always the 24-character form.
std::string iso8601_utc(uint64_t unix_ms) {
  const auto days = static_cast<int64_t>(unix_ms / 86'400'000);
  const uint64_t in_day = unix_ms % 86'400'000;
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  return pad(static_cast<unsigned>(y), 4) + "-" + pad(m, 2) + "-" + pad(d, 2) + "T" +
         pad(static_cast<unsigned>(in_day / 3'600'000), 2) + ":" + pad(static_cast<unsigned>(in_day / 60'000 % 60), 2) +
         ":" + pad(static_cast<unsigned>(in_day / 1000 % 60), 2) + "." + pad(static_cast<unsigned>(in_day % 1000), 3) +
         "Z";
}

// Accepts only the 20- and 24-character forms ending in Z, with no offsets. Years before 1970 are
// refused, so days is never negative when it is cast to unsigned.
std::optional<uint64_t> parse_iso8601_utc(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.mmm]Z
  if (t.size() != 20 && t.size() != 24) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t.back() != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(t, 0, 4);
  const auto month = digits(t, 5, 2);
  const auto day = digits(t, 8, 2);
  const auto hour = digits(t, 11, 2);
  const auto minute = digits(t, 14, 2);
  const auto second = digits(t, 17, 2);
  std::optional<unsigned> ms = 0u;
  // In the long form, position 19 must be '.' followed by exactly three digits; otherwise ms is
  // empty and the whole parse fails.
  if (t.size() == 24) ms = t[19] == '.' ? digits(t, 20, 3) : std::nullopt;
  if (!year || !month || !day || !hour || !minute || !second || !ms) return std::nullopt;
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const int64_t days = days_from_civil(*year, *month, *day);
  // A day past its month's end (31 April) would name another date.
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  // The round trip catches impossible dates: 2023-02-30 counts as the day of March 2, whose month
  // and day differ from the input, so it is refused.
  if (m != *month || d != *day) return std::nullopt;
  // The sum is in milliseconds: 1970-01-02T01:00:00Z is 86,400,000 + 3,600,000 = 90,000,000.
  return static_cast<uint64_t>(days) * 86'400'000 + *hour * 3'600'000ull + *minute * 60'000ull + *second * 1000ull +
         *ms;
}

// Accepts only letters, digits, '.', '-', ':', '[' and ']'. A host with a port or a bracketed
// literal passes, while a space or a newline is refused, so the domain cannot break the message's
// first line.
bool is_sign_in_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomainBytes) return false;
  for (const char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Writes no trailing newline. The Expiration Time line is added only when it is set.
std::string format_sign_in_message(const SignInMessage& m) {
  std::string text = m.domain;
  text.append(kHeaderTail).append("\n").append(m.address).append("\n\n");
  text.append(m.statement).append("\n\n");
  text.append(kUriKey).append(m.uri).append("\n");
  text.append(kVersionKey).append(m.version).append("\n");
  text.append(kChainIdKey).append(std::to_string(m.chain_id)).append("\n");
  text.append(kNonceKey).append(m.nonce).append("\n");
  text.append(kIssuedAtKey).append(m.issued_at);
  if (m.expiration_time) text.append("\n").append(kExpirationKey).append(*m.expiration_time);
  return text;
}

// Reads the layout that format_sign_in_message writes, with the keyed lines in that order. Lines
// after Issued At, other than an Expiration Time right after it, are ignored here; verify's
// byte-for-byte comparison still refuses them.
std::optional<SignInMessage> parse_sign_in_message(std::string_view text, std::string& error) {
  const std::vector<std::string_view> lines = split_lines(text);
  SignInMessage m;
  // domain, address, blank, statement, blank, then the keyed lines.
  if (lines.empty() || !lines[0].ends_with(kHeaderTail)) {
    missing(error, "<dominio> wants you to sign in with your Ethereum account:");
    return std::nullopt;
  }
  m.domain = lines[0].substr(0, lines[0].size() - kHeaderTail.size());
  // The address line must pass checksummed_eth_address. It is stored as written, and verify
  // lower-cases it before comparing.
  if (lines.size() < 2 || !RozeveCrypto::checksummed_eth_address(lines[1])) {
    missing(error, "<indirizzo del wallet>");
    return std::nullopt;
  }
  m.address = lines[1];
  // Indexes 2 and 4 must be blank, and at least five lines must exist before the statement at
  // index 3 is taken.
  if (lines.size() < 5 || !lines[2].empty() || !lines[4].empty()) {
    missing(error, "<dichiarazione>");
    return std::nullopt;
  }
  m.statement = lines[3];
  size_t at = 5;
  // Reads the line at the cursor and advances the cursor only on success. The || chain below stops
  // at the first missing key, and error names that key.
  const auto take = [&](std::string_view key, std::string& into) {
    const std::optional<std::string_view> value = keyed(lines, at, key);
    if (!value) return missing(error, std::string(key) + "...");
    into = *value;
    ++at;
    return true;
  };
  std::string chain_id;
  if (!take(kUriKey, m.uri) || !take(kVersionKey, m.version) || !take(kChainIdKey, chain_id) ||
      !take(kNonceKey, m.nonce) || !take(kIssuedAtKey, m.issued_at)) {
    return std::nullopt;
  }
  // Chain ID must be plain decimal here; verify is where it is compared with kSignInChainId.
  const std::optional<uint64_t> id = RozeveCrypto::parse_plain_decimal(chain_id);
  if (!id) {
    error = "Messaggio di accesso alterato: \"Chain ID\" non e' un numero.";
    return std::nullopt;
  }
  m.chain_id = *id;
  // Optional in the parse; verify refuses a message that lacks it.
  if (const std::optional<std::string_view> expiry = keyed(lines, at, kExpirationKey)) {
    m.expiration_time = std::string(*expiry);
  }
  return m;
}

// Validates the address and the Host before drawing any random bytes. The message names the
// checksummed form of the address whatever case the caller sent, and the URI is the scheme, "://"
// and the Host.
std::optional<std::string> WalletChallenges::issue(std::string_view address, std::string_view domain,
                                                   std::string_view scheme, uint64_t now_ms, std::string& error) {
  const std::optional<std::string> shown = RozeveCrypto::checksummed_eth_address(address);
  if (!shown) {
    error = "Indirizzo wallet non valido: serve 0x seguito da 40 cifre esadecimali (con il checksum giusto se "
            "scritto in maiuscole e minuscole).";
    return std::nullopt;
  }
  if (!is_sign_in_domain(domain)) {
    error = "Richiesta senza un'intestazione Host valida: il messaggio da firmare deve nominare il sito.";
    return std::nullopt;
  }
  std::array<uint8_t, kNonceBytes> random;
  // A failed random source fails the whole request, so no nonce is ever built from unfilled bytes.
  if (!platform::fill_random(random.data(), random.size())) {
    error = "Servizio temporaneamente non disponibile: riprova tra un istante.";
    return std::nullopt;
  }
  std::string uri(scheme);
  uri.append("://").append(domain);
  const SignInMessage m{std::string(domain),
                        *shown,
                        kStatement,
                        std::move(uri),
                        std::string(kVersion),
                        kSignInChainId,
                        RozeveCrypto::bytes_to_hex(random.data(), random.size()),
                        iso8601_utc(now_ms),
                        iso8601_utc(now_ms + kChallengeLifetimeMs)};
  std::string text = format_sign_in_message(m);

  // Only the bookkeeping takes mu_; building the text does not.
  platform::MutexLock lock(mu_);
  order_.push_back(m.nonce);
  // Keyed by nonce: a repeated nonce would replace the earlier entry while order_ held it twice,
  // and trim_locked then pops the second copy as gone.
  by_nonce_[m.nonce] = Issued{text, now_ms + kChallengeLifetimeMs};
  // Trims after inserting, so the new entry counts against capacity_ and the oldest entries go
  // first.
  trim_locked(now_ms);
  return text;
}

// Checks run from cheapest to costliest: size, parse, chain, expiry and signature recovery. Only
// then are the lock and the nonce lookup taken.
std::optional<std::string> WalletChallenges::verify(std::string_view message, std::string_view signature,
                                                    uint64_t now_ms, std::string& error) {
  if (message.size() > kMaxSignInMessageBytes) {
    error = "Messaggio di accesso troppo lungo: firma il messaggio che il nodo ti ha dato.";
    return std::nullopt;
  }
  const std::optional<SignInMessage> m = parse_sign_in_message(message, error);
  if (!m) return std::nullopt;
  if (m->chain_id != kSignInChainId) {
    error = "Il messaggio e' per un'altra rete (Chain ID " + std::to_string(m->chain_id) +
            "): questa e' la rete 202677.";
    return std::nullopt;
  }
  // A missing Expiration Time and one that cannot be parsed are refused alike.
  const std::optional<uint64_t> expires = m->expiration_time ? parse_iso8601_utc(*m->expiration_time) : std::nullopt;
  if (!expires) {
    missing(error, std::string(kExpirationKey) + "...");
    return std::nullopt;
  }
  // An expiry equal to now counts as expired, the same <= test that trim_locked uses.
  if (*expires <= now_ms) {
    error = "Messaggio di accesso scaduto: chiedi un nuovo messaggio da firmare.";
    return std::nullopt;
  }
  // The signature before the nonce: a bad one uses nothing up.
  const std::optional<std::string> signer = RozeveCrypto::personal_sign_signer(message, signature, error);
  if (!signer) return std::nullopt;
  // The message's address is lower-cased before the comparison, and this lower-case form is what
  // verify returns.
  const std::string address = RozeveCrypto::ascii_lower(m->address);
  if (*signer != address) {
    error = "La firma non e' del wallet nominato nel messaggio: firma con " + m->address + ".";
    return std::nullopt;
  }
  platform::MutexLock lock(mu_);
  trim_locked(now_ms);
  const auto it = by_nonce_.find(m->nonce);
  // Only the very text the node issued: its domain, address and times.
  if (it == by_nonce_.end() || it->second.expires_ms <= now_ms || it->second.message != message) {
    error = kUnknownNonce;
    return std::nullopt;
  }
  // Erasing makes each challenge good for one sign-in. order_ keeps the nonce until trim_locked
  // finds it gone and pops it.
  by_nonce_.erase(it);
  return address;
}

// Counts the live map entries; order_ may still hold nonces that were already used.
size_t WalletChallenges::outstanding() const {
  platform::MutexLock lock(mu_);
  return by_nonce_.size();
}

// Caller holds mu_. Pops from the front of order_ while the front nonce is gone, expired, or the
// queue exceeds capacity_. It stops at the first live entry, so expired entries behind it stay
// until they reach the front.
void WalletChallenges::trim_locked(uint64_t now_ms) {
  while (!order_.empty()) {
    const auto it = by_nonce_.find(order_.front());
    const bool stale = it == by_nonce_.end() || it->second.expires_ms <= now_ms || order_.size() > capacity_;
    if (!stale) return;
    if (it != by_nonce_.end()) by_nonce_.erase(it);
    order_.pop_front();
  }
}

}  // namespace ZezozuRiziv
