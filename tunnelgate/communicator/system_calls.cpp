/*
 * Implements the layer over the C and POSIX calls. Each wrapper makes its call, stores the error
 * number in a thread-local slot at once, and maps a failure to -1, an empty string or an empty
 * vector. os_last_error reads that slot, so it reflects only the most recent wrapper call on the
 * calling thread. Socket opens and accepts go through a helper that logs and wraps the descriptor
 * in a Network_socket.
 */
#include "tunnelgate/communicator/system_calls.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "proxy_support/network_utils.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {
namespace {

// The error number of the last call of this thread; see os_last_error.
thread_local int t_last_error = 0;

// Called with the call's result as its argument, so that errno is read
// before anything else can touch it.
int answer(int result) {
  // errno is read only for a negative result; a success clears the slot so that an older number is
  // not mistaken for this call's.
  t_last_error = result < 0 ? errno : 0;
  return result < 0 ? System_calls::error_value : result;
}

ssize_t answer_count(ssize_t count) {
  t_last_error = count < 0 ? errno : 0;
  return count < 0 ? System_calls::error_value : count;
}

// A new socket with its log line; a failed one is -1.
Network_socket opened(int fd, bool failed) {
  if (failed) {
    TG_INFO("Opening tunnelgate port on IP %s failure", Network_utils::get_ip_by_hostname().c_str());
    return Network_socket(System_calls::error_value);
  }
  TG_INFO("Opening tunnelgate port on IP %s, on port %d success", Network_utils::get_ip_by_fd(fd).c_str(),
          Network_utils::get_port_by_fd(fd));
  return Network_socket(fd);
}

}  // namespace

Network_socket System_calls::os_socket(int domain, int type, int protocol) {
  const int fd = answer(::socket(domain, type, protocol));
  // fd < 1 counts a descriptor of 0 as a failure too, and opened then wraps -1; accept uses fd < 0
  // instead.
  return opened(fd, fd < 1);
}

int System_calls::os_bind(int fd, const addrinfo* entry) {
  if (entry == nullptr) {
    // A null entry fails without a system call, leaving EINVAL as the error number.
    t_last_error = EINVAL;
    return error_value;
  }
  return answer(::bind(fd, entry->ai_addr, entry->ai_addrlen));
}

int System_calls::os_listen(int fd, int backlog) { return answer(::listen(fd, backlog)); }

Network_socket System_calls::os_accept(int listening_fd) {
  const int fd = answer(::accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK));
  return opened(fd, fd < 0);
}

int System_calls::os_close(int fd) { return answer(::close(fd)); }

int System_calls::os_set_socket_timeout(int fd, long seconds, long microseconds, int option) {
  timeval value{};
  value.tv_sec = seconds;
  value.tv_usec = microseconds;
  return answer(::setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)));
}

int System_calls::os_set_reuse_address(int fd) {
  const int on = 1;
  return answer(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
}

addrinfo* System_calls::os_getaddrinfo(const std::string& host, const std::string& service, const addrinfo& hints) {
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // getaddrinfo returns its own EAI_ codes rather than setting errno, except for EAI_SYSTEM, so
  // the slot holds either errno or an EAI_ code.
  t_last_error = result == 0 ? 0 : (result == EAI_SYSTEM ? errno : result);
  return result == 0 ? list : nullptr;
}

void System_calls::os_freeaddrinfo(addrinfo* list) {
  if (list != nullptr) ::freeaddrinfo(list);
}

std::string System_calls::os_recv(int fd, int flags) {
  // The buffer holds receive_limit bytes on the stack, so one call answers at most 4096 bytes.
  char buffer[receive_limit];
  const ssize_t count = ::recv(fd, buffer, sizeof(buffer), flags);
  t_last_error = count < 0 ? errno : 0;
  // End of stream (0) and failure (-1) both give an empty string; only the slot, 0 or errno, tells
  // them apart.
  if (count <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(count));
}

ssize_t System_calls::os_send(int fd, const char* data, std::size_t length, int flags) {
  const ssize_t count = ::send(fd, data, length, flags);
  t_last_error = count < 0 ? errno : 0;
  // A count of 0, as with a zero length, also answers -1 while the slot stays 0.
  return count > 0 ? count : error_value;
}

std::vector<pollfd> System_calls::os_poll(std::vector<pollfd> entries, int timeout_ms) {
  const int result = ::poll(entries.data(), entries.size(), timeout_ms);
  t_last_error = result < 0 ? errno : 0;
  // A time-out (0) and a failure (-1) both answer an empty vector; the slot is 0 after a time-out.
  if (result <= 0) return {};
  return entries;
}

std::pair<int, int> System_calls::os_pipe2(int flags) {
  int ends[2] = {error_value, error_value};
  // Both ends start at -1, and answer yields 0 on success, so any nonzero result means failure.
  if (answer(::pipe2(ends, flags)) != 0) {
    return {error_value, error_value};
  }
  return {ends[0], ends[1]};
}

int System_calls::os_getsockopt(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof(value);
  const int result = ::getsockopt(fd, SOL_SOCKET, option, &value, &length);
  t_last_error = result != 0 ? errno : 0;
  // A failure answers the largest int, 2147483647, rather than error_value; the slot holds errno.
  return result == 0 ? value : 2147483647;
}

int System_calls::os_fcntl(int fd, int command, int argument) { return answer(::fcntl(fd, command, argument)); }

ssize_t System_calls::os_splice(int source_fd, int destination_fd, std::size_t length) {
  return answer_count(
      ::splice(source_fd, nullptr, destination_fd, nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK));
}

std::uint64_t System_calls::os_thread_id() {
  const pthread_t id = ::pthread_self();
  // The pthread_t is cast to a 64-bit number; an id of 0 answers invalid_thread_id.
  return id == 0 ? invalid_thread_id : static_cast<std::uint64_t>(id);
}

int System_calls::os_get_max_pipe_size() { return read_max_pipe_size("/proc/sys/fs/pipe-max-size"); }

int System_calls::read_max_pipe_size(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    TG_WARN("Could not open /proc/sys/fs/pipe-max-size");
    return error_value;
  }
  std::string line;
  std::getline(file, line);
  TG_DEBUG("Contents of /proc/sys/fs/pipe-max-size: %s", line.c_str());
  try {
    // stoi reads a leading number and ignores what follows, so "123abc" gives 123; a line with no
    // leading number or one out of int range throws and ends in -1.
    return std::stoi(line);
  } catch (const std::exception&) {
    TG_WARN("Exception caught when reading maximum pipe size");
    return error_value;
  }
}

bool System_calls::os_is_valid_fd(int fd) {
  const int result = ::fcntl(fd, F_GETFD);
  // F_GETFD fails with EBADF on a number that names no open descriptor, so a non-negative result
  // means the descriptor is open.
  t_last_error = result < 0 ? errno : 0;
  return result >= 0;
}

std::int64_t System_calls::get_current_time() {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // The steady clock's epoch is unspecified, so the value only serves to measure intervals; a
  // non-positive count is clamped to 0.
  return now > 0 ? static_cast<std::int64_t>(now) : 0;
}

bool System_calls::os_block_all_signals() {
  sigset_t all;
  if (::sigfillset(&all) != 0) {
    t_last_error = errno;
    return false;
  }
  const int result = ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // pthread_sigmask returns its error number instead of setting errno, so the result itself goes
  // into the slot.
  t_last_error = result;
  return result == 0;
}

bool System_calls::os_unblock_signal(int signal_number) {
  sigset_t one;
  if (::sigemptyset(&one) != 0 || ::sigaddset(&one, signal_number) != 0) {
    t_last_error = errno;
    return false;
  }
  const int result = ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  t_last_error = result;
  return result == 0;
}

bool System_calls::os_set_signal_handler(Signal_handler_function handler, int signal_number) {
  if (handler == nullptr) {
    t_last_error = EINVAL;
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = handler;
  // SA_SIGINFO selects the three-argument sa_sigaction form that Signal_handler_function matches;
  // the empty mask adds no extra signals to block while the handler runs.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  const int result = ::sigaction(signal_number, &action, nullptr);
  t_last_error = result != 0 ? errno : 0;
  return result == 0;
}

int System_calls::os_last_error() { return t_last_error; }

int System_calls::os_set_oob_inline(int fd) {
  const int on = 1;
  return answer(::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)));
}

int System_calls::os_shutdown_write(int fd) { return answer(::shutdown(fd, SHUT_WR)); }

ssize_t System_calls::os_recv_into(int fd, char* data, std::size_t length, int flags) {
  return answer_count(::recv(fd, data, length, flags));
}

ssize_t System_calls::os_write(int fd, const char* data, std::size_t length) {
  return answer_count(::write(fd, data, length));
}

int System_calls::os_send_queue_size(int fd) {
  int queued = 0;
  // SIOCOUTQ fills queued with the bytes not yet acknowledged; a failed ioctl answers -1 rather
  // than the 0 it started with.
  if (answer(::ioctl(fd, SIOCOUTQ, &queued)) == error_value) return error_value;
  return queued;
}

}  // namespace tunnel_gate
