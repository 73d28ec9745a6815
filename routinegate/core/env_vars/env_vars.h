// routinegate's run-time configuration, read once from the environment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "routinegate/core/logging/component_logger.h"

namespace env_vars {

enum Key : std::int32_t {
  HealthConnectorTarget = 0,    // RG_HEALTH_CONNECTOR_TARGET
  GrpcListenAddress = 1,        // RG_GRPC_LISTEN_ADDRESS
  VehicleConnectorAddress = 2,  // RG_VEHICLE_CONNECTOR_ADDRESS (reported only)
  VehicleConnectorPort = 3,     // RG_VEHICLE_CONNECTOR_PORT (reported only)
  ClsdkAuthDisabled = 4,        // RG_CLSDK_AUTH_DISABLED (reported only)
  LogLevel = 5,                 // STRAMO_LOGLEVEL
};

class IEnvVars {
 public:
  virtual ~IEnvVars() = default;
  // The variable's text, else the default, else absent. A key outside the
  // enumeration throws std::out_of_range.
  virtual std::optional<std::string> get(Key key) const = 0;
  // One "RG_CFG: " line per setting (the log level is reported elsewhere).
  virtual void logAll() const = 0;
};

// Values are fixed at construction; after that the object is only read and
// may be used from any thread.
class EnvVars : public IEnvVars {
 public:
  EnvVars();
  std::optional<std::string> get(Key key) const override;
  void logAll() const override;

 private:
  struct Row {
    const char* variable;
    std::optional<std::string> fallback;
  };

  logging::ComponentLogger log_;
  std::unordered_map<Key, Row> table_;
  std::unordered_map<Key, std::optional<std::string>> values_;
};

// The composition root's factory for the configuration.
std::unique_ptr<IEnvVars> getEnvVarsComponent();

}  // namespace env_vars
