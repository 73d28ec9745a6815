// The command lines of the simulated vehicle, from standard input and from a
// FIFO, whichever has a line first. The FIFO is held open for writing too, so
// that writers may come and go (echo ... > fifo) without ending it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::vehicle_data {

class CommandInput {
 public:
  // An empty path reads standard input alone. A FIFO that is not there is
  // made; a path that is something else fails, with the reason in error().
  explicit CommandInput(const std::string& fifoPath);
  ~CommandInput();
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The next line without its end; nothing once every source has ended
  // (standard input alone can end: the FIFO never does).
  std::optional<std::string> nextLine();

 private:
  struct Source {
    int fd;
    std::string pending;  // bytes after the last complete line
  };

  std::vector<Source> sources_;
  int fifoFd_ = -1;
  std::string error_;
};

}  // namespace sim::vehicle_data
