// One GET through libcurl against a server of the test's own on 127.0.0.1:
// what is fetched, what is refused, and that neither a huge nor a silent
// answer holds the caller beyond its limits.
#include "platform/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace {

using platform::FetchResult;
using Status = FetchResult::Status;

// The cases' answers are sized against 64 KiB.
constexpr platform::FetchLimits kLimits{64 * 1024, 3000, 5000};

// Answers every connection with `answer` (sent whole, then the stream
// ends), or holds it without a byte when `answer` is empty; counts them.
class TinyServer {
 public:
  explicit TinyServer(std::string answer) : answer_(std::move(answer)) {
    platform::startup_sockets();
    std::string error;
    listener_ = platform::listen_tcp("127.0.0.1", 0, error);
    EXPECT_NE(listener_, platform::kInvalidSocket) << error;
    port_ = platform::local_port(listener_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    platform::shutdown_socket(listener_);
    thread_.join();
    platform::close_socket(listener_);
    for (const platform::SocketHandle held : held_) platform::close_socket(held);
  }
  std::string url(const std::string& path = "/certs") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    for (;;) {
      platform::SocketHandle client = platform::kInvalidSocket;
      const platform::AcceptResult result = platform::accept_tcp(listener_, client);
      if (result == platform::AcceptResult::kClosed) return;
      if (result != platform::AcceptResult::kAccepted) continue;
      ++connections_;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const long n = platform::receive(client, buffer, sizeof buffer, 2000);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      if (answer_.empty()) {
        held_.push_back(client);  // silent until the test ends
        continue;
      }
      platform::send_last(client, answer_, 5000);
      platform::close_socket(client);
    }
  }

  const std::string answer_;
  platform::SocketHandle listener_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::vector<platform::SocketHandle> held_;
  std::thread thread_;
};

std::string http_answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

TEST(HttpFetchTest, FetchesTheBodyAndItsCacheControl) {
  TinyServer server(http_answer("200 OK", "Cache-Control: public, max-age=19753\r\n", "{\"keys\":[]}"));
  const FetchResult result = platform::fetch_url(server.url(), kLimits);
  EXPECT_EQ(result.status, Status::kOk) << result.error;
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.body, "{\"keys\":[]}");
  EXPECT_EQ(result.cache_control, "public, max-age=19753");
}

TEST(HttpFetchTest, AnythingButAWholeOkAnswerFails) {
  struct Case {
    std::string answer;
    Status status;
  };
  const Case cases[] = {
      {http_answer("404 Not Found", "", "no"), Status::kFailed},
      {http_answer("302 Found", "Location: http://127.0.0.1:1/x\r\n", ""), Status::kFailed},
      // Declared too large, and too large without saying so.
      {http_answer("200 OK", "", std::string(64 * 1024 + 1, 'x')), Status::kTooLarge},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'x'), Status::kTooLarge},
      // Cut short of its length.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", Status::kFailed},
  };
  for (const Case& c : cases) {
    TinyServer server(c.answer);
    const FetchResult result = platform::fetch_url(server.url(), kLimits);
    EXPECT_EQ(result.status, c.status) << c.answer.substr(0, 40) << ": " << result.error;
    EXPECT_TRUE(result.body.empty());
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(server.connections(), 1);  // no redirect followed
  }
}

// A server that never answers holds the caller only as long as its limit.
TEST(HttpFetchTest, ASilentServerEndsInItsTimeLimit) {
  TinyServer server("");
  const FetchResult result = platform::fetch_url(server.url(), {1024, 1000, 300});
  EXPECT_EQ(result.status, Status::kFailed);
  EXPECT_FALSE(result.error.empty());
}

TEST(HttpFetchTest, PlainHttpOnlyToThisMachine) {
  // The host as libcurl will connect to it: "127.1" and "0177.0.0.1" are
  // 127.0.0.1 to it.
  for (const std::string url : {"https://www.googleapis.com/oauth2/v3/certs", "http://127.0.0.1/certs",
                                "http://127.255.0.9:8080/c", "http://localhost:9/c", "http://[::1]:9/c",
                                "http://127.1/c", "http://0177.0.0.1/c"}) {
    EXPECT_TRUE(platform::fetch_url_allowed(url)) << url;
  }
  for (const std::string url :
       {"http://www.googleapis.com/oauth2/v3/certs", "http://10.0.0.1/certs", "http://127.0.0.1.nip.io/c",
        "http://1270.0.0.1/c", "http://2130706433.example/c", "ftp://127.0.0.1/c", "file:///etc/passwd",
        "gopher://127.0.0.1/c", "//127.0.0.1/c", "", "certs"}) {
    EXPECT_FALSE(platform::fetch_url_allowed(url)) << url;
    const FetchResult result = platform::fetch_url(url, kLimits);
    EXPECT_EQ(result.status, Status::kRefusedUrl) << url;
  }
}

}  // namespace
