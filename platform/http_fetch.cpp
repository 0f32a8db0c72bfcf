/*
 * Performs one bounded GET through libcurl. allowed_scheme parses the URL and admits https, or
 * http only to a loopback host; fetch_url then limits the easy handle to that one scheme, turns
 * off redirects and signals, and sets time and size limits. During the transfer on_body and
 * on_header fill one Transfer record, whose body and header the result takes only after status
 * 200. Global libcurl setup runs once, before the first handle.
 */
#include "platform/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// The overload chosen by pointer type picks the matching libcurl release call, so each unique_ptr
// alias frees its object correctly.
struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, CurlFree>;
using Url = std::unique_ptr<CURLU, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

// Once per process, before the first handle (safe from any thread since
// libcurl 7.84; the call_once keeps it to one call).
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Copies libcurl's text into a std::string and frees the original; a failed lookup or absent part
// gives "".
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  const CurlText owned(text);
  return owned.get();
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.a.b.c, each part 1 to 3 digits.
  if (!host.starts_with("127.")) return false;
  int parts = 2;
  size_t digits = 0;
  for (const char c : host.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && ++digits <= 3) {
      continue;
    } else {
      return false;
    }
  }
  return parts == 4 && digits != 0;
}

// The scheme libcurl may use for `url`, or "" when it may not be fetched.
std::string allowed_scheme(const std::string& url) {
  const Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return scheme;
  if (scheme == "http" && is_loopback_host(url_part(parsed.get(), CURLUPART_HOST))) return scheme;
  return "";
}

struct Transfer {
  size_t max_body_bytes;
  std::string body;
  std::string cache_control;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Written as a subtraction so that body.size() + n cannot overflow; the body only grows when it
  // fits, so the difference never wraps. With a limit of 10, 8 bytes held and 3 arriving, 3 > 2
  // marks it too large.
  if (n > t.max_body_bytes - t.body.size()) {
    t.too_large = true;
    return 0;  // ends the transfer
  }
  t.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kName = "cache-control:";
  // Only the name is lowercased and compared, so any letter case matches; the value is trimmed of
  // surrounding blanks and line ends, and each later Cache-Control line overwrites the one before.
  if (line.size() < kName.size()) return n;
  for (size_t i = 0; i < kName.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return n;
  }
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  t.cache_control.assign(line);
  return n;
}

}  // namespace

bool fetch_url_allowed(const std::string& url) { return !allowed_scheme(url).empty(); }

FetchResult fetch_url(const std::string& url, const FetchLimits& limits) {
  FetchResult result;
  const std::string scheme = allowed_scheme(url);
  if (scheme.empty()) {
    result.status = FetchResult::Status::kRefusedUrl;
    result.error = "indirizzo non ammesso (solo https, o http verso questa macchina)";
    return result;
  }
  if (!curl_ready()) {
    result.error = "libcurl non inizializzata";
    return result;
  }
  const Easy easy(curl_easy_init());
  if (!easy) {
    result.error = "libcurl non disponibile";
    return result;
  }
  Transfer transfer{limits.max_body_bytes, {}, {}, false};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only the scheme checked above, also for anything libcurl would follow.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme.c_str());
  // A redirect answer is returned as it is and then fails the status-200 check.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Worker threads: no signal for time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
  // Lets libcurl refuse a body whose announced size is over the limit; on_body still bounds a body
  // sent without a length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  // This machine's own address never goes through a proxy.
  if (scheme == "http") curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  // Checked before the result code: on_body returning 0 makes perform fail with a write error,
  // which must still be reported as too large.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.http_status);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    result.status = FetchResult::Status::kTooLarge;
    result.error = "risposta oltre " + std::to_string(limits.max_body_bytes) + " byte";
    return result;
  }
  if (code != CURLE_OK) {
    result.error = curl_easy_strerror(code);
    return result;
  }
  if (result.http_status != 200) {
    result.error = "stato HTTP " + std::to_string(result.http_status);
    return result;
  }
  result.status = FetchResult::Status::kOk;
  result.body = std::move(transfer.body);
  result.cache_control = std::move(transfer.cache_control);
  return result;
}

}  // namespace platform
