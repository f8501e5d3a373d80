#include "cmd/interrupt_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace cmd {
namespace {

// The handler only writes a byte: all else happens on the waiter.
int gWake = -1;
std::atomic<int> gSeen{0};
struct sigaction gOldInt, gOldTerm;

void onSignal(int) {
  if (gSeen.fetch_add(1) > 0) ::_exit(1);
  const int saved = errno;
  char one = 1;
  (void)!::write(gWake, &one, 1);
  errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onFirst) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  gWake = fds[1];
  gSeen = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &gOldInt);
  ::sigaction(SIGTERM, &sa, &gOldTerm);
  waiter_ = std::thread([read = fds[0], onFirst = std::move(onFirst)] {
    char byte = 0;
    ssize_t n;
    while ((n = ::read(read, &byte, 1)) < 0 && errno == EINTR) {
    }
    // A zero byte is the watch ending, not a signal.
    if (n == 1 && byte == 1) onFirst();
    ::close(read);
  });
}

InterruptWatch::~InterruptWatch() {
  if (!waiter_.joinable()) return;
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  // Wakes the waiter if no signal did; after a signal its byte is ahead.
  char zero = 0;
  (void)!::write(gWake, &zero, 1);
  waiter_.join();
  ::close(gWake);
  gWake = -1;
}

}  // namespace cmd
