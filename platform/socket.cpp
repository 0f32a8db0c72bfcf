/*
 * Wraps the POSIX and Linux socket calls behind SocketHandle, an int64_t that holds a descriptor.
 * A server path runs listen_tcp, then accept_tcp for each client, then receive or send_all, and
 * ends with send_last or shutdown_socket before close_socket. receive and send pass MSG_DONTWAIT
 * on every call and use poll for any waiting, so their time limits hold even on blocking sockets.
 * Waker (a pipe) and WakeEvent (an eventfd) are descriptors that wait_readable or ReadyWaiter (an
 * epoll set) watch next to sockets, so another thread can wake a waiter. Every descriptor made
 * here is close-on-exec.
 */
#include "platform/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Every handle here comes from an int descriptor, so the narrowing keeps its value.
int fd(SocketHandle socket) { return static_cast<int>(socket); }

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed; duration_cast truncates, so 0.9 ms left also gives 0,
// which callers treat as out of time.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the descriptor is ready for `events`; false on time-out or error.
bool wait_for(int descriptor, short events, int timeout_ms) {
  pollfd item{descriptor, events, 0};
  // Only EINTR retries, and each retry starts the full timeout again rather than the remainder.
  while (true) {
    const int n = ::poll(&item, 1, timeout_ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Zeroing first clears sin_zero. inet_pton accepts only four dotted decimal parts, so "localhost"
// or "10.1" return false.
bool parse_ipv4(const std::string& ipv4, uint16_t port, sockaddr_in& address) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) == 1;
}

}  // namespace

// The port plays no part in the check, so 0 serves.
bool is_ipv4_address(const std::string& text) {
  sockaddr_in address;
  return parse_ipv4(text, 0, address);
}

// Ignoring SIGPIPE process-wide also covers writes that do not pass MSG_NOSIGNAL.
void startup_sockets() { std::signal(SIGPIPE, SIG_IGN); }

// Raising the soft limit up to the hard limit needs no privilege. Any failure leaves the limit as
// it was.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

SocketHandle listen_tcp(const std::string& ipv4, uint16_t port, std::string& error) {
  sockaddr_in address;
  if (!parse_ipv4(ipv4, port, address)) {
    error = "indirizzo non valido";
    return kInvalidSocket;
  }
  // SOCK_CLOEXEC keeps the listener from passing into an exec'd program.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    error = std::strerror(errno);
    return kInvalidSocket;
  }
  // SO_REUSEADDR lets a restarted server bind the port while old connections linger in TIME_WAIT.
  // Its failure is ignored.
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Short-circuit: listen is skipped when bind fails, and `error` takes the errno of whichever
  // step failed.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    ::close(s);
    return kInvalidSocket;
  }
  return s;
}

// Returns 0 on failure, the same value as a socket not yet bound.
uint16_t local_port(SocketHandle socket) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &len) != 0) return 0;
  return ntohs(address.sin_port);
}

std::string peer_address(SocketHandle socket) {
  // sockaddr_storage fits an IPv6 peer too. Any other family gives an empty string.
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  if (::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&address), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (address.ss_family == AF_INET) {
    bytes = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  } else if (address.ss_family == AF_INET6) {
    bytes = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  } else {
    return "";
  }
  return ::inet_ntop(address.ss_family, bytes, text, sizeof text) != nullptr ? text : "";
}

AcceptResult accept_tcp(SocketHandle listener, SocketHandle& client) {
  // The peer address is not taken here; peer_address asks for it later when needed.
  const int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (s >= 0) {
    client = s;
    return AcceptResult::kAccepted;
  }
  // EAGAIN arrives only from a listener made non-blocking. Anything not listed here, such as
  // EINVAL from a listener ended by shutdown_socket, ends the accept loop as kClosed.
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptResult::kNone;
    // The connection or the moment failed, not the listener.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENONET:
    case EOPNOTSUPP:
      return AcceptResult::kRetry;
    default:
      return AcceptResult::kClosed;
  }
}

// ORs O_NONBLOCK onto the current flags so the other status flags stay as they are.
void set_nonblocking(SocketHandle listener) {
  ::fcntl(fd(listener), F_SETFL, ::fcntl(fd(listener), F_GETFL) | O_NONBLOCK);
}

SocketHandle connect_tcp(const std::string& ipv4, uint16_t port, int timeout_ms) {
  sockaddr_in address;
  if (!parse_ipv4(ipv4, port, address)) return kInvalidSocket;
  // Non-blocking only for the connect, so that its wait can be bounded by `timeout_ms`.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (s < 0) return kInvalidSocket;
  bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Writability means the handshake ended, not that it succeeded, so SO_ERROR decides. A timeout
  // leaves `connected` false and the socket is closed.
  if (!connected && errno == EINPROGRESS && wait_for(s, POLLOUT, timeout_ms)) {
    int error = 0;
    socklen_t len = sizeof error;
    connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  // Back to a blocking socket, as every user of this layer expects.
  if (!connected || ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(s);
    return kInvalidSocket;
  }
  return s;
}

void set_no_delay(SocketHandle socket) {
  const int one = 1;
  ::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Its failure is ignored, and the listener then works without the deferral.
void set_defer_accept(SocketHandle listener, int seconds) {
  ::setsockopt(fd(listener), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

// For example, 2500 ms gives 2 s and 500000 µs. A value of 0 turns the timeouts off.
void set_io_timeouts(SocketHandle socket, int timeout_ms) {
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  ::setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// With nothing there, it polls once for up to `timeout_ms` and retries with timeout 0, so a
// wake-up with still nothing to read returns kWouldBlock instead of waiting again. A peer that
// closed makes POLLIN ready and recv then returns 0.
long receive(SocketHandle socket, char* data, size_t len, int timeout_ms) {
  while (true) {
    const ssize_t n = ::recv(fd(socket), data, len, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kFailed;
    if (timeout_ms <= 0 || !wait_for(fd(socket), POLLIN, timeout_ms)) return kWouldBlock;
    timeout_ms = 0;  // ready now: the next recv answers at once
  }
}

bool receive_exact(SocketHandle socket, char* data, size_t len) {
  while (len > 0) {
    // MSG_WAITALL can still return short after a signal or an SO_RCVTIMEO timeout. The loop
    // resumes at the offset reached, and a close (0) or any other error gives false.
    const ssize_t n = ::recv(fd(socket), data, len, MSG_WAITALL);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

namespace {

bool send_with_flags(SocketHandle socket, std::string_view data, int timeout_ms, int flags) {
  // One deadline covers every partial write. With 1000 ms given and 300 ms already spent waiting,
  // the next wait gets at most 700.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::send(fd(socket), p, left, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A client that stops reading holds us only until the deadline.
      const int wait = remaining_ms(deadline);
      if (wait > 0 && wait_for(fd(socket), POLLOUT, wait)) continue;
    }
    // A send returning 0 with bytes left, a hard error, or an expired deadline all end here.
    return false;
  }
  return true;
}

}  // namespace

bool send_all(SocketHandle socket, std::string_view data, int timeout_ms) {
  return send_with_flags(socket, data, timeout_ms, 0);
}

bool send_last(SocketHandle socket, std::string_view data, int timeout_ms) {
  // The tail held back (MSG_MORE) leaves with the FIN the shutdown adds: one
  // packet less for both ends of every one-answer connection.
  const bool sent = send_with_flags(socket, data, timeout_ms, MSG_MORE);
  // The sending side is shut even when the send failed.
  shutdown_sending(socket);
  return sent;
}

void shutdown_socket(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

void shutdown_sending(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void close_socket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::close(fd(socket));
}

// revents also counts POLLHUP, POLLERR and POLLNVAL, so a closed or invalid socket is reported
// ready. A timeout returns true with no item ready.
bool wait_readable(std::vector<PollItem>& items, int timeout_ms) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) fds[i] = pollfd{fd(items[i].socket), POLLIN, 0};
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return true;
}

Waker::Waker() {
  int ends[2];
  // On failure both ends stay kInvalidSocket. Non-blocking ends mean wake never waits on a full
  // pipe and drain stops once the pipe is empty.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
}

Waker::~Waker() {
  close_socket(read_end_);
  close_socket(write_end_);
}

void Waker::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up: nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(fd(write_end_), &byte, 1);
}

// Reads until the pipe is empty (read fails with EAGAIN), so any number of wakes fold into one.
void Waker::drain() {
  char buffer[256];
  while (::read(fd(read_end_), buffer, sizeof buffer) > 0) {
  }
}

WakeEvent::WakeEvent() {
  // In semaphore mode each read takes 1 from the counter, so n signals allow n takes. Non-blocking
  // makes take fail at zero rather than wait.
  const int e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (e >= 0) handle_ = e;
}

WakeEvent::~WakeEvent() { close_socket(handle_); }

void WakeEvent::signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd(handle_), &one, sizeof one);
}

bool WakeEvent::take() {
  uint64_t value = 0;
  return ::read(fd(handle_), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

ReadyWaiter::ReadyWaiter() {
  const int e = ::epoll_create1(EPOLL_CLOEXEC);
  if (e >= 0) handle_ = e;
}

ReadyWaiter::~ReadyWaiter() { close_socket(handle_); }

namespace {

// The key goes back unchanged through ReadyWaiter::wait.
bool watch(SocketHandle set, int operation, SocketHandle socket, uint32_t events, uint64_t key) {
  if (set == kInvalidSocket) return false;
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  return ::epoll_ctl(fd(set), operation, fd(socket), &event) == 0;
}

}  // namespace

// The kernel refuses EPOLLEXCLUSIVE with EPOLL_CTL_MOD, so a shared descriptor cannot be rearmed.
// Together with EPOLLET, each edge is reported once.
bool ReadyWaiter::add_shared(SocketHandle socket, uint64_t key) {
  // EPOLLEXCLUSIVE: one waiter per event, not every thread that watches it.
  return watch(handle_, EPOLL_CTL_ADD, socket, EPOLLIN | EPOLLET | EPOLLEXCLUSIVE, key);
}

// EPOLLONESHOT disarms the descriptor after one event until rearm, so only one thread handles it
// at a time. EPOLLRDHUP also reports a peer's half-close.
bool ReadyWaiter::add_once(SocketHandle socket, uint64_t key) {
  return watch(handle_, EPOLL_CTL_ADD, socket, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, key);
}

bool ReadyWaiter::rearm(SocketHandle socket, uint64_t key) {
  return watch(handle_, EPOLL_CTL_MOD, socket, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, key);
}

void ReadyWaiter::remove(SocketHandle socket) {
  if (handle_ != kInvalidSocket) ::epoll_ctl(fd(handle_), EPOLL_CTL_DEL, fd(socket), nullptr);
}

// At most 64 keys per call, even when `max` is larger. A `max` of 0 or less makes epoll_wait fail,
// giving -1. EINTR retries restart the full timeout.
int ReadyWaiter::wait(int timeout_ms, uint64_t* keys, int max) {
  constexpr int kMostEvents = 64;
  epoll_event events[kMostEvents];
  int n;
  do {
    n = ::epoll_wait(fd(handle_), events, std::min(max, kMostEvents), timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (int i = 0; i < n; ++i) keys[i] = events[i].data.u64;
  return n;
}

}  // namespace platform
