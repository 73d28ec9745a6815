// The side of the AUTOSAR bridge that the diagnostic manager calls: the five
// routine services and the generic UDS service.
#pragma once

#include <cstdint>

namespace platform_connector {
class IPlatformConnectorCallback;
}

namespace dm_handler {

class IDmHandler {
 public:
  virtual ~IDmHandler() = default;
  // The gRPC side through which the diagnostic manager's requests reach the
  // modules; not owned. Null until set: calls are then refused.
  virtual void setCallback(platform_connector::IPlatformConnectorCallback* callback) = 0;
  // True for the routine ids that have a routine service of their own.
  virtual bool isRoutineSupported(const std::uint64_t& routineId) = 0;
  // Offers the services to the diagnostic manager.
  virtual void Connect() = 0;
  // Withdraws them; calls already running still answer.
  virtual void Disconnect() = 0;
};

}  // namespace dm_handler
