// One GET of a small document from the web, through libcurl: HTTPS with the
// system's certificate authorities, plain HTTP only to this machine's own
// loopback address, no redirect, and bounded in size and in time, so a slow
// or huge answer cannot hold the caller long or fill its memory.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Set by each caller, which knows what it fetches and how long it may wait.
struct FetchLimits {
  size_t max_body_bytes;
  long connect_timeout_ms;
  // The whole exchange, connection included.
  long total_timeout_ms;
};

struct FetchResult {
  enum class Status {
    kOk,          // status 200, the body whole
    kRefusedUrl,  // not https (nor http to a loopback host), or not a URL
    kFailed,      // no connection, TLS, time-out, or a status other than 200
    kTooLarge,    // the body passed max_body_bytes
  };
  Status status = Status::kFailed;
  long http_status = 0;
  std::string body;
  // The last Cache-Control header's value, as sent.
  std::string cache_control;
  // For the console: what went wrong, in short.
  std::string error;
};

// True for an https URL, and for an http URL whose host is "localhost", an
// IPv4 address in 127.0.0.0/8 or "[::1]".
bool fetch_url_allowed(const std::string& url);

// GETs `url` within `limits`. Blocks the calling thread for at most about
// total_timeout_ms; safe from any thread.
FetchResult fetch_url(const std::string& url, const FetchLimits& limits);

}  // namespace platform
