// The process-wide VCS connection values: host and port from the VI connector
// client, the VIN from the VIN topic. Values are only ever replaced.
#pragma once

#include <mutex>
#include <string>

namespace kx_corVane {

class VcsInfo {
 public:
  struct Values {
    std::string host;
    int port = -1;  // -1: unknown
    std::string vin;
  };

  void setHostAndPort(const std::string& host, int port);
  void setVin(const std::string& vin);
  // All three, copied under the lock.
  Values get() const;

 private:
  mutable std::mutex m_;
  Values values_;  // guarded by m_
};

// The one record of the process, made on first use.
VcsInfo& getVcsInfo();

}  // namespace kx_corVane
