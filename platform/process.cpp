#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signals();
  // Before any thread exists: the process's mask, kept by execv.
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void install_stop_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read in progress returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

ConsoleWait wait_for_console_line(const std::atomic<bool>& running, int poll_ms) {
  bool partial_line = false;  // bytes of a line read, its line feed not yet
  while (running.load()) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, poll_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ConsoleWait::kClosed;
    }
    if (ready == 0) continue;
    // Read what is there, one byte at a time, up to the end of the line.
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line that the input ends without a line feed is a line too.
    if (n == 0 && partial_line) return ConsoleWait::kLine;
    if (n <= 0) return ConsoleWait::kClosed;
    if (c == '\n') return ConsoleWait::kLine;
    partial_line = true;
  }
  return ConsoleWait::kStopped;
}

void reexec_with_huge_page_heap(char** argv) {
  constexpr char kTunables[] = "GLIBC_TUNABLES";
  if (std::getenv(kTunables) != nullptr) return;  // the operator's, or ours after the first run
  // The program's own path, not /proc/self/exe: the process keeps its name
  // for ps, pidof and killall.
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path - 1) return;
  path[n] = '\0';
  if (::setenv(kTunables, "glibc.malloc.hugetlb=1", 1) != 0) return;
  ::execv(path, argv);
  ::unsetenv(kTunables);  // the run goes on as it is
}

void settle_time_zone() {
  // ":" plus a path is a zone file to glibc: the one it reads without TZ.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace platform
