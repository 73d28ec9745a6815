#include "routinegate/core/env_vars/env_vars.h"

#include <cstdlib>

namespace env_vars {

EnvVars::EnvVars()
    : log_("EnvVars"),
      table_{
          // Host names under which a deployment on one machine reaches its
          // peers; a vehicle sets the variables.
          {HealthConnectorTarget, {"RG_HEALTH_CONNECTOR_TARGET", "localhost:8005"}},
          {GrpcListenAddress, {"RG_GRPC_LISTEN_ADDRESS", "localhost:4712"}},
          {VehicleConnectorAddress, {"RG_VEHICLE_CONNECTOR_ADDRESS", "localhost"}},
          {VehicleConnectorPort, {"RG_VEHICLE_CONNECTOR_PORT", "1881"}},
          {ClsdkAuthDisabled, {"RG_CLSDK_AUTH_DISABLED", "false"}},
          {LogLevel, {"STRAMO_LOGLEVEL", std::nullopt}},
      } {
  for (const auto& [key, row] : table_) {
    // A variable that is set counts even when it is empty.
    const char* text = std::getenv(row.variable);
    values_.emplace(key, text != nullptr ? std::optional<std::string>(text) : row.fallback);
  }
}

std::optional<std::string> EnvVars::get(Key key) const { return values_.at(key); }

void EnvVars::logAll() const {
  for (const auto& [key, value] : values_) {
    if (key == LogLevel) {
      continue;
    }
    log_->info("RG_CFG: {} : {}", table_.at(key).variable, value.value_or(""));
  }
}

std::unique_ptr<IEnvVars> getEnvVarsComponent() { return std::make_unique<EnvVars>(); }

}  // namespace env_vars
