// The HTTP frame over real sockets: answers, limits, slow clients, stop.
#include <regex>
#include <string>
#include <vector>

#include "server_test_support.h"

namespace {

using rozeve_test::body_of;
using rozeve_test::Client;
using rozeve_test::ServerFixture;
using namespace std::chrono_literals;

constexpr char kNullAnswer[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}";
// -32700 is the JSON-RPC parse-error code, given when a body is not JSON at all.
constexpr char kNotJsonAnswer[] =
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Richiesta JSON non valida\"}}";

class RpcServerTest : public ServerFixture {};

TEST_F(RpcServerTest, HeaderBlockIsByteExact) {
  start_server();
  // Start the server and send a GET that no route serves.
  const std::string answer = exchange("GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  // Dots, the "*" and the braces are escaped for the regex. Only the response time varies, so it
  // is matched as digits. Content-Length 38 is the byte length of the null answer.
  const std::regex expected(
      "HTTP/1\\.1 200 OK\r\n"
      "Content-Type: application/json\r\n"
      "Access-Control-Allow-Origin: \\*\r\n"
      "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type, Authorization, User-Agent, X-Requested-With, "
      "X-Session-Token\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: SAMEORIGIN\r\n"
      "X-Engine: ZezozuRiziv-Cpp20-Ultra\r\n"
      "X-Response-Time-Us: [0-9]+\r\n"
      "Connection: close\r\n"
      "Content-Length: 38\r\n"
      "\r\n"
      "\\{\"jsonrpc\":\"2\\.0\",\"id\":1,\"result\":null\\}");
  EXPECT_TRUE(std::regex_match(answer, expected)) << answer;
}

TEST_F(RpcServerTest, PreflightIsTheFixedAnswerBeforeAnyBody) {
  start_server();
  // The preflight is answered at once, even though the declared 500-byte body never arrives. The
  // exact bytes and total size of 257 are pinned.
  const std::string answer =
      exchange("OPTIONS /api/game/buy HTTP/1.1\r\nContent-Length: 500\r\n\r\n");
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization, User-Agent, "
            "X-Requested-With, X-Session-Token\r\n"
            "Access-Control-Max-Age: 86400\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  EXPECT_EQ(answer.size(), 257u);
}

TEST_F(RpcServerTest, PostWaitsForItsDeclaredBody) {
  start_server();
  Client client(port());
  // Only 4 of the declared 10 bytes are sent. The 300 ms of silence shows the server waits for the
  // rest rather than answering early.
  client.send("POST /rpc HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"id");
  EXPECT_TRUE(client.silent_for(300));
  // The remaining 6 bytes complete {"id":777}. It is JSON with no method, so the JSON-RPC answers
  // with -32600 and keeps id 777.
  client.send("\":777}");
  EXPECT_EQ(body_of(client.read_all()),
            "{\"jsonrpc\":\"2.0\",\"id\":777,\"error\":{\"code\":-32600,\"message\":"
            "\"Richiesta JSON-RPC non valida: manca il metodo\"}}");
}

TEST_F(RpcServerTest, GetIsAnsweredAtTheEndOfItsHeaders) {
  start_server();
  Client client(port());
  // A GET is answered at the blank line even though it declares a 50-byte body that never comes.
  client.send("GET /api/nothing HTTP/1.1\r\nContent-Length: 50\r\n\r\n");
  EXPECT_EQ(body_of(client.read_all(2000)), kNullAnswer);
}

TEST_F(RpcServerTest, CutPostIsNeverDispatched) {
  auto& server = start_server();
  Client client(port());
  // Only 10 of the 40 declared bytes arrive before the client stops sending. The server closes
  // without answering and never dispatches the request.
  client.send("POST /api/stake HTTP/1.1\r\nContent-Length: 40\r\n\r\naddr=0xabc");
  client.finish_sending();
  EXPECT_EQ(client.read_all(2000), "");
  EXPECT_EQ(server.counters.rpc_calls.load(), 0u);
}

TEST_F(RpcServerTest, RequestSizeLimit) {
  auto& server = start_server();
  // Solves total = head + digit count + 4 + body for a body whose decimal length equals the digit
  // count. The head is 36 bytes, so 262144 gives a body of 262098 with 6 digits.
  const auto request_of_size = [](size_t total) {
    std::string head = "POST /rpc HTTP/1.1\r\nContent-Length: ";
    // The body fills the request up to `total` bytes.
    for (size_t digits = 1; digits < 8; ++digits) {
      const size_t body = total - head.size() - digits - 4;
      if (std::to_string(body).size() == digits) {
        return head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
      }
    }
    return std::string();
  };
  const std::string largest = request_of_size(ZezozuRiziv::http::kMaxRequestBytes);
  ASSERT_EQ(largest.size(), 262144u);
  // Exactly the limit is read and passed on. The 'x' body is simply not JSON, and nothing is
  // counted as blocked.
  EXPECT_EQ(body_of(exchange(largest)), kNotJsonAnswer);
  EXPECT_EQ(server.counters.blocked_ddos_requests.load(), 0u);

  // One byte more is refused with a clear answer, whole, however much more
  // the client goes on sending (a megabyte here: a token, a form field).
  constexpr char kTooLarge[] =
      "{\"status\":\"error\",\"message\":\"Richiesta troppo grande: il nodo legge al massimo 262144 byte per "
      "richiesta.\"}";
  const std::string too_large = request_of_size(262145);
  ASSERT_EQ(too_large.size(), 262145u);
  // Content-Length 1048582 is "token=" (6 bytes) plus 1 << 20 bytes.
  const std::string megabyte_token = "POST /api/game/buy HTTP/1.1\r\nContent-Length: 1048582\r\n\r\ntoken=" +
                                     std::string(1 << 20, 'a');
  const std::string megabyte_url = "GET /api/auth/me?token=" + std::string(1 << 20, 'b') + " HTTP/1.1\r\n\r\n";
  uint64_t refused = 0;
  // Each oversized request, whether in the body or the URL, gets one whole 413 answer and raises
  // the blocked counter by one.
  for (const std::string* request : {&too_large, &megabyte_token, &megabyte_url}) {
    const std::string answer = exchange(*request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << answer.substr(0, 80);
    EXPECT_EQ(body_of(answer), kTooLarge);
    EXPECT_EQ(server.counters.blocked_ddos_requests.load(), ++refused);
  }
}

TEST_F(RpcServerTest, WhatNoRouteAnswersGoesToTheJsonRpc) {
  auto& server = start_server();
  // The page is written so /index.html exists, which shows that a POST to an existing page still
  // goes to the JSON-RPC.
  write_page("index.html", "<p>ciao</p>");
  // Each of these requests ends at the JSON-RPC. The fragment "xy" is handed over when the client
  // half-closes and is answered as not JSON.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET /api/unknown HTTP/1.1\r\n\r\n", kNullAnswer},
      {"GET /api/fund HTTP/1.1\r\n\r\n", kNullAnswer},  // a route that declines
      {"PUT /api/info HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNullAnswer},
      {"POST /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNullAnswer},
      {"GET /missing.html HTTP/1.1\r\n\r\n", kNullAnswer},
      {"xy", kNotJsonAnswer},  // a fragment, handed over whole when the client stops
  };
  for (const auto& [request, answer] : requests) {
    Client client(port());
    client.send(request);
    client.finish_sending();
    EXPECT_EQ(body_of(client.read_all()), answer) << request;
  }
  // Every request counts as one JSON-RPC call, six in all.
  EXPECT_EQ(server.counters.rpc_calls.load(), requests.size());
}

TEST_F(RpcServerTest, MissingFileUnderAFilePrefixIsNotFound) {
  auto& server = start_server();
  write_page("index.html", "<p>ciao</p>");
  write_page("assets/app.js", "js");
  // A directory named dir.js makes a path that exists but is not a plain file.
  std::filesystem::create_directories(root_ / "dapp" / "assets" / "dir.js");
  // The paths cover a missing file, a bare directory, a directory with a file's name, a path
  // climbing with "..", a missing download and a path through a file. Each gets the plain-text
  // 404.
  const std::vector<std::string> paths = {
      "/assets/missing.js", "/assets/", "/assets/dir.js", "/assets/../index.html",
      "/download/app.zip", "/assets/app.js/x"};
  for (const std::string& path : paths) {
    const std::string answer = exchange("GET " + path + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << path << "\n" << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
        << path;
    EXPECT_EQ(body_of(answer), "File non trovato.\n") << path;
  }
  // The 404s are answered by the file layer, so none of them reaches the JSON-RPC.
  EXPECT_EQ(server.counters.rpc_calls.load(), 0u);
  // A POST there is no page request: it belongs to the JSON-RPC as before.
  EXPECT_EQ(body_of(exchange("POST /assets/missing.js HTTP/1.1\r\nContent-Length: 0\r\n\r\n")),
            kNullAnswer);
  // /missing.html lies under no file prefix, so it still falls through to the JSON-RPC.
  EXPECT_EQ(body_of(exchange("GET /missing.html HTTP/1.1\r\n\r\n")), kNullAnswer);
}

TEST_F(RpcServerTest, PagesAliasesAndContentTypes) {
  start_server();
  write_page("index.html", "indice");
  write_page("explorer.html", "esploratore");
  write_page("assets/app.json", "{}");
  write_page("assets/app.js", "js");
  write_page("assets/logo.svg", "<svg/>");
  write_page("download/app.zip", "PK");
  write_page("assets/vendor/images/layers.png", "\x89PNG");
  write_page("assets/js/main.mjs", "export {};");
  struct Case {
    const char* path;
    const char* content_type;
    const char* body;
  };
  // "/" and "/dapp" serve index.html, and /tx/ and /address/ paths serve explorer.html. Assets get
  // their type from the extension: .mjs is served as JavaScript and .png as image/png.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "indice"},
      {"/dapp", "text/html; charset=utf-8", "indice"},
      {"/tx/0xabc", "text/html; charset=utf-8", "esploratore"},
      {"/address/0xabc", "text/html; charset=utf-8", "esploratore"},
      {"/assets/app.json", "application/json; charset=utf-8", "{}"},
      {"/assets/app.js", "application/javascript; charset=utf-8", "js"},
      {"/assets/logo.svg", "image/svg+xml", "<svg/>"},
      {"/download/app.zip", "application/zip", "PK"},
      {"/assets/vendor/images/layers.png", "image/png", "\x89PNG"},
      {"/assets/js/main.mjs", "application/javascript; charset=utf-8", "export {};"},
  };
  for (const Case& c : cases) {
    const std::string answer = exchange("GET " + std::string(c.path) + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find("\r\nContent-Type: " + std::string(c.content_type) + "\r\n"),
              std::string::npos)
        << c.path << "\n" << answer;
    EXPECT_EQ(body_of(answer), c.body) << c.path;
  }
}

TEST_F(RpcServerTest, OnlyPlainFilesAreServed) {
  auto& server = start_server();
  // A directory named game.html is not served as the /game page, so the request falls through to
  // the JSON-RPC.
  std::filesystem::create_directories(root_ / "dapp" / "game.html");
  EXPECT_EQ(body_of(exchange("GET /game HTTP/1.1\r\n\r\n")), kNullAnswer);
  EXPECT_EQ(server.counters.rpc_calls.load(), 1u);
}

TEST_F(RpcServerTest, CachedPageCountsHitsAndFollowsChanges) {
  auto& server = start_server();
  write_page("game.html", "prima");
  // The first read of the page fills the cache and is not a hit.
  EXPECT_EQ(body_of(exchange("GET /game HTTP/1.1\r\n\r\n")), "prima");
  EXPECT_EQ(server.counters.ram_cache_hits.load(), 0u);
  // /game.html reads the same cache entry as /game, so it counts one hit.
  EXPECT_EQ(body_of(exchange("GET /game.html HTTP/1.1\r\n\r\n")), "prima");
  EXPECT_EQ(server.counters.ram_cache_hits.load(), 1u);

  write_page("game.html", "dopo, piu' lunga");
  // The modification time is pushed 2 s ahead so the change is seen even where timestamps are
  // coarse. The reload that follows is a fresh read, not a hit.
  const auto later = std::filesystem::last_write_time(root_ / "dapp" / "game.html") + 2s;
  std::filesystem::last_write_time(root_ / "dapp" / "game.html", later);
  EXPECT_EQ(body_of(exchange("GET /game HTTP/1.1\r\n\r\n")), "dopo, piu' lunga");
  EXPECT_EQ(server.counters.ram_cache_hits.load(), 1u);
}

TEST_F(RpcServerTest, LargeAnswerArrivesWhole) {
  start_server();
  std::string big(4 << 20, 'a');
  // A different letter every 4096 bytes makes lost or misordered chunks change the body, which a
  // uniform fill would hide.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  write_page("download/big.bin", big);
  {
    // 4 MiB through a sanitizer build on a busy machine can take a while.
    Client client(port());
    ASSERT_TRUE(client.send("GET /download/big.bin HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(body_of(client.read_all(30000)), big);
  }

  // A client that hangs up before the answer is out harms nobody.
  {
    // This client disconnects right after asking. The next request must still be answered
    // normally.
    Client quitter(port());
    quitter.send("GET /download/big.bin HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(body_of(exchange("GET /api/x HTTP/1.1\r\n\r\n")), kNullAnswer);
}

TEST_F(RpcServerTest, SlowClientsDoNotHoldTheOnlyWorker) {
  // With one worker and 8 clients holding half-sent request lines, an answer within 1 s shows that
  // partial reads do not occupy the worker.
  options_.worker_count = 1;
  start_server();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<Client>(port()));
    slow.back()->send("GET /api/x HT");  // and nothing more for now
  }
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(body_of(exchange("GET /api/x HTTP/1.1\r\n\r\n")), kNullAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // The slow ones are still served once they finish.
  slow.front()->send("TP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(slow.front()->read_all()), kNullAnswer);
}

TEST_F(RpcServerTest, TricklingClientIsClosedAtTheDeadline) {
  options_.request_deadline_ms = 600;
  auto& server = start_server();
  Client client(port());
  const auto begin = std::chrono::steady_clock::now();
  bool closed = false;
  // A byte every 100 ms keeps resetting the idle time-out. Only the 600 ms whole-request deadline
  // can close the connection, well before the 40 tries, or 4 s, run out.
  for (int i = 0; i < 40 && !closed; ++i) {
    client.send("X");  // a byte every 100 ms keeps the idle time-out away
    closed = !client.silent_for(100);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(client.read_all(500), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(server.counters.rpc_calls.load(), 0u);
}

TEST_F(RpcServerTest, SilentFragmentIsHandedOverAfterTheIdleTimeout) {
  // A fragment with no HTTP framing is handed to the JSON-RPC after 300 ms of silence and is
  // answered with its own id, 5.
  options_.idle_timeout_ms = 300;
  start_server();
  Client client(port());
  client.send("{\"method\":\"eth_chainId\",\"id\":5}");
  EXPECT_EQ(body_of(client.read_all()), "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":\"0x317b5\"}");
}

TEST_F(RpcServerTest, FullQueueClosesTheNextConnectionUnanswered) {
  // No workers means the four accepted connections stay queued. The fifth finds the queue full, is
  // closed unanswered and is counted as blocked.
  options_.worker_count = 0;  // nothing drains the queue
  options_.queue_capacity = 4;
  auto& server = start_server();
  std::vector<std::unique_ptr<Client>> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(std::make_unique<Client>(port()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.counters.blocked_ddos_requests.load(), 0u);
  Client dropped(port());
  EXPECT_EQ(dropped.read_all(2000), "");
  EXPECT_EQ(server.counters.blocked_ddos_requests.load(), 1u);
  // The queued clients get no answer but are not closed.
  for (auto& client : queued) EXPECT_TRUE(client->silent_for(50));
}

TEST_F(RpcServerTest, StopWaitsForEveryThreadAndIsHarmlessTwice) {
  auto& server = start_server();
  // A second start reports success without starting new threads.
  EXPECT_TRUE(server.start());  // already running: no second set of threads
  Client parked(port());
  parked.send("GET /slow");
  Client idle(port());
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  // stop must end both the half-read and the idle connection within 2 s. A second stop does
  // nothing, and the port then refuses new connections.
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(server.running());
  server.stop();
  EXPECT_EQ(parked.read_all(1000), "");
  Client late(server.bound_port());
  EXPECT_FALSE(late.connected());
  server_.reset();  // the destructor after stop touches nothing freed
}

TEST_F(RpcServerTest, PortInUseIsReported) {
  auto& first = start_server();
  options_.bind_address = "127.0.0.1";
  // A second server is bound to the port the first already holds, so its start fails and prints
  // the console message checked below.
  ZezozuRiziv::RPCServer second(state_, mempool_, *storage_, chain_lock_, first.bound_port(),
                                202677, options_);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(second.start());
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[RPC] Impossibile aprire la porta HTTP"), std::string::npos) << console;
}

TEST(RpcServerPool, WorkerCountFollowsTheHardware) {
  using ZezozuRiziv::RPCServer;
  // The count is twice the hardware threads, with a floor of 16. Unknown (0), 4 and 8 give 16, and
  // 12 gives 24.
  EXPECT_EQ(RPCServer::default_worker_count(0), 16u);
  EXPECT_EQ(RPCServer::default_worker_count(4), 16u);
  EXPECT_EQ(RPCServer::default_worker_count(8), 16u);
  EXPECT_EQ(RPCServer::default_worker_count(12), 24u);
}

}  // namespace
