#pragma once

namespace kx_corVane {

// Told of the connection clients' events (ManagerEvent numbers).
class IManagerObserver {
 public:
  virtual ~IManagerObserver() = default;
  virtual void update(int event) = 0;
  virtual void checkandPrintKPILogs() = 0;
};

}  // namespace kx_corVane
