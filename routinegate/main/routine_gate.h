#pragma once

#include <future>

#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/core/health_connector/health_connector.h"
#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace routinegate {

// The application: drives the process state from start-up to shutdown.
class IRoutineGate {
 public:
  virtual ~IRoutineGate() = default;
  // Starts up, waits until shutdown is asked for through the future, shuts down.
  virtual void run(std::future<void>& shutdown) = 0;
};

class RoutineGate : public IRoutineGate {
 public:
  // Keeps none of the components: asking for them fixes the order in which
  // the composition root creates them.
  RoutineGate(env_vars::IEnvVars& env, platform_connector::IPlatformConnector& platform,
              iot_connector::IIotConnector& iot, health_connector::IHealthConnector& health);

  void run(std::future<void>& shutdown) override;

 private:
  logging::ComponentLogger log_;
};

// The name under which routinegate registers, also its process name.
inline constexpr const char* kRegistrationName = health_connector::kRegistrationName;

}  // namespace routinegate
