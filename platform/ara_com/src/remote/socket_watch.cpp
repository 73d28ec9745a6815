/*
 * Watches many sockets from one epoll thread and calls an owner's OnReadable when its socket has
 * data or the peer hangs up. A socket is added disarmed, and its owner arms it each time it wants
 * one notice; every registration is one-shot, so a notice disarms it until the next Arm. Owners
 * are held weakly in a descriptor map under a mutex, so the watch keeps no owner alive and skips
 * any already gone. Stop signals an eventfd the thread also waits on, which ends the loop.
 */
#include "ara/com/remote/socket_watch.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ara::com::remote {

namespace {
// One-shot: a notice disarms the socket until it is armed again, so that a
// socket its owner reads again never wakes the watch.
constexpr std::uint32_t kUnarmed = EPOLLONESHOT;
// EPOLLRDHUP also wakes the owner when the peer shuts down its writing side, even with no data to
// read.
constexpr std::uint32_t kArmed = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

// The descriptor itself is stored as the event data, which Run reads back to find the owner; any
// epoll_ctl failure returns false.
bool Modify(int epoll, int op, int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return ::epoll_ctl(epoll, op, fd, &event) == 0;
}
}  // namespace

SocketWatch::SocketWatch() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Whichever descriptor did open is closed here, because a destructor never runs for a
  // constructor that throws.
  if (epoll_ < 0 || wake_ < 0) {
    const std::string reason = std::strerror(errno);
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("SocketWatch - cannot watch: " + reason);
  }
  // The eventfd is registered level-triggered and without one-shot, and its counter is never read,
  // so once Stop writes to it every later wait reports it again.
  Modify(epoll_, EPOLL_CTL_ADD, wake_, EPOLLIN);
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "ara_com_watch");
    Run();
  });
}

SocketWatch::~SocketWatch() {
  Stop();
  ::close(epoll_);
  ::close(wake_);
}

void SocketWatch::Stop() {
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  // A second Stop, such as the destructor's after an earlier call, only bumps the counter and
  // skips the join.
  if (thread_.joinable()) thread_.join();
}

bool SocketWatch::Add(int fd, std::weak_ptr<Readable> owner) {
  {
    std::lock_guard lock(mu_);
    owners_[fd] = std::move(owner);
  }
  // Registered unarmed, so nothing is reported until the owner calls Arm; if registration fails
  // the owner entry is taken out again.
  if (Modify(epoll_, EPOLL_CTL_ADD, fd, kUnarmed)) return true;
  std::lock_guard lock(mu_);
  owners_.erase(fd);
  return false;
}

void SocketWatch::Remove(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(mu_);
  owners_.erase(fd);
}

// Fails for a descriptor not registered, for example after Remove.
bool SocketWatch::Arm(int fd) { return Modify(epoll_, EPOLL_CTL_MOD, fd, kArmed); }

void SocketWatch::Disarm(int fd) { Modify(epoll_, EPOLL_CTL_MOD, fd, kUnarmed); }

void SocketWatch::Run() {
  epoll_event events[16];
  for (;;) {
    const int ready = ::epoll_wait(epoll_, events, 16, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      // The wake descriptor ends the loop at once; the rest of the batch is not handled.
      if (fd == wake_) return;
      // A socket removed and its number taken again meanwhile gets a notice
      // it did not need; its owner finds nothing to do.
      std::shared_ptr<Readable> owner;
      {
        std::lock_guard lock(mu_);
        auto it = owners_.find(fd);
        if (it != owners_.end()) owner = it->second.lock();
      }
      // OnReadable runs outside the mutex, so an owner may call Add, Remove, Arm or Disarm from
      // inside it without deadlock.
      if (owner) owner->OnReadable();
    }
  }
}

}  // namespace ara::com::remote
