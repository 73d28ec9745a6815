// The test scripts of SocketConnect and the count of calls in progress, once
// per process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "vi_connector/socket_testing.h"

namespace vi_connector {

class SocketScripts {
 public:
  static SocketScripts& instance();

  void script(const std::string& operationId, const std::string& host, std::uint16_t port,
              const testing::SocketScript& script);
  void clear();
  std::optional<testing::SocketScript> find(const std::string& operationId, const std::string& host,
                                            std::uint16_t port);
  void releaseHeld();

  // Counts a call for as long as the guard lives. A call counted in progress
  // is let go by any later release, also one that comes before it waits.
  class InProgress {
   public:
    InProgress();
    ~InProgress();
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

   private:
    friend class SocketScripts;
    std::uint64_t releasesSeen_ = 0;
  };
  // Waits for the script's delay and hold, without holding any lock of the
  // caller's.
  void wait(const testing::SocketScript& script, const InProgress& call);
  std::size_t inProgress();

 private:
  using Triple = std::tuple<std::string, std::string, std::uint16_t>;

  std::mutex m_;
  std::condition_variable released_;
  std::map<Triple, testing::SocketScript> scripts_;  // guarded by m_
  std::uint64_t releases_ = 0;                       // guarded by m_
  std::size_t inProgress_ = 0;                       // guarded by m_
};

}  // namespace vi_connector
