/*
 * Reads command lines from standard input and from an optional FIFO, using poll to wait on both,
 * and keeps each source's partial line in its own buffer. The constructor makes or checks the FIFO
 * and opens it for reading and writing. nextLine returns lines already buffered before it polls
 * again, and drops a source once it ends or its read fails.
 */
#include "sim/vehicle_data/command_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::vehicle_data {

CommandInput::CommandInput(const std::string& fifoPath) {
  sources_.push_back({STDIN_FILENO, {}});
  if (fifoPath.empty()) return;
  // EEXIST lets an existing path through; the stat below then refuses it if it is not a FIFO.
  if (::mkfifo(fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
    error_ = fifoPath + ": cannot make the FIFO: " + std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::stat(fifoPath.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    error_ = fifoPath + ": not a FIFO";
    return;
  }
  // Opening with O_RDWR makes this process a writer too, so the open does not block waiting for
  // one, and read never sees end of file when outside writers close.
  fifoFd_ = ::open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fifoFd_ < 0) {
    error_ = fifoPath + ": cannot open: " + std::strerror(errno);
    return;
  }
  sources_.push_back({fifoFd_, {}});
}

CommandInput::~CommandInput() {
  if (fifoFd_ >= 0) ::close(fifoFd_);
}

std::optional<std::string> CommandInput::nextLine() {
  for (;;) {
    // Complete lines already buffered go out before any poll, checked in source order with
    // standard input first.
    for (auto& source : sources_) {
      const auto end = source.pending.find('\n');
      if (end != std::string::npos) {
        std::string line = source.pending.substr(0, end);
        source.pending.erase(0, end + 1);
        return line;
      }
    }
    if (sources_.empty()) return std::nullopt;
    std::vector<pollfd> polled;
    for (const auto& source : sources_) polled.push_back({source.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Walks backwards so that erasing sources_[i] leaves the lower indexes, which still line up
    // with polled, in place.
    for (std::size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sources_[i].pending.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // An ended source's last line counts even without its end.
        std::string last = std::move(sources_[i].pending);
        sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(i));
        // An empty remainder is dropped and polling goes on with the sources left; once none are
        // left, the empty check returns nullopt.
        if (!last.empty()) return last;
      }
    }
  }
}

}  // namespace sim::vehicle_data
