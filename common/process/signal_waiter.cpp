/*
 * Takes SIGINT and SIGTERM through a signalfd on a thread of its own. The signals must be blocked
 * first, through blockShutdownSignals, so that they stay pending for the descriptor instead of
 * taking their default action. The thread polls the signalfd and an eventfd. The destructor writes
 * to the eventfd to wake and end the thread, joins it, then closes both descriptors.
 */
#include "common/process/signal_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace edge_process {

namespace {

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void SignalWaiter::blockShutdownSignals() {
  const sigset_t set = shutdownSignals();
  // pthread_sigmask returns an error number instead of setting errno, so any non-zero result is a
  // failure.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw std::runtime_error("SignalWaiter::blockShutdownSignals - could not block the signals!");
  }
}

SignalWaiter::SignalWaiter(std::function<void(int)> onSignal, const std::string& threadName)
    : onSignal_(std::move(onSignal)) {
  const sigset_t set = shutdownSignals();
  // -1 asks for a new descriptor that reports the signals in set.
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  // If either failed, whichever did open is closed before throwing, since no destructor runs for a
  // constructor that throws.
  if (signalFd_ < 0 || stopFd_ < 0) {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    throw std::runtime_error("SignalWaiter::SignalWaiter - could not open the signal descriptors!");
  }
  // Started last, once both descriptors are valid, because the thread polls them at once.
  thread_ = std::thread(&SignalWaiter::wait, this, threadName);
}

SignalWaiter::~SignalWaiter() {
  const std::uint64_t one = 1;
  // Adding 1 to the eventfd counter makes stopFd_ readable, which wakes the poll in wait.
  [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof(one));
  thread_.join();
  ::close(signalFd_);
  ::close(stopFd_);
}

void SignalWaiter::wait(const std::string& threadName) {
  // PR_SET_NAME keeps at most 15 bytes of the name.
  prctl(PR_SET_NAME, threadName.c_str(), 0, 0, 0);
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    // -1 waits without a timeout; EINTR retries, and any other poll error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before the signal, so once destruction has begun a pending signal is not
    // delivered.
    if (fds[1].revents != 0) {
      return;
    }
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      // Only a full signalfd_siginfo counts; a short read is skipped and polling goes on.
      if (::read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        onSignal_(static_cast<int>(info.ssi_signo));
      }
    }
  }
}

}  // namespace edge_process
