#pragma once

#include <functional>
#include <memory>

#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/core/health_connector/health_connector.h"
#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/autosar/platform_connector/platform_connector_component.h"
#include "routinegate/main/routine_gate.h"
#include "routinegate/core/state_manager/error_state_handler.h"

namespace routinegate {

// How each component is made: by the components' own factories unless a test
// puts others in.
struct ComponentFactories {
  std::function<std::unique_ptr<env_vars::IEnvVars>()> envVars = env_vars::getEnvVarsComponent;
  std::function<std::unique_ptr<state_manager::IErrorStateHandler>()> errorStateHandler =
      state_manager::getErrorStateHandlerComponent;
  std::function<std::unique_ptr<platform_connector::PlatformConnectorComponent>(state_manager::IErrorStateHandler&)>
      platformConnector = platform_connector::getPlatformConnectorComponent;
  std::function<std::unique_ptr<iot_connector::IIotConnector>(env_vars::IEnvVars&,
                                                              platform_connector::IPlatformConnector&)>
      iotConnector = iot_connector::getIotConnectorComponent;
  std::function<std::unique_ptr<grpc_client_core::IGrpcClient>(const env_vars::IEnvVars&)> healthGrpcClient =
      health_connector::makeHealthGrpcClient;
  std::function<std::unique_ptr<health_connector::IHealthConnector>(
      env_vars::IEnvVars&, state_manager::IErrorStateHandler&, grpc_client_core::IGrpcClient&)>
      healthConnector = health_connector::getHealthConnectorComponent;
  std::function<std::unique_ptr<IRoutineGate>(env_vars::IEnvVars&, platform_connector::IPlatformConnector&,
                                              iot_connector::IIotConnector&, health_connector::IHealthConnector&)>
      routineGate = [](env_vars::IEnvVars& env, platform_connector::IPlatformConnector& platform,
                       iot_connector::IIotConnector& iot, health_connector::IHealthConnector& health) {
        return std::make_unique<RoutineGate>(env, platform, iot, health);
      };
};

// Owns every component of routinegate. Components are created on first
// request in a fixed order and destroyed in the reverse one, also when a
// constructor fails half-way: the members are declared in creation order.
class Container {
 public:
  explicit Container(ComponentFactories factories = {});
  ~Container();

  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // The environment configuration, the first component of all.
  env_vars::IEnvVars& envVars();
  // The application object; creates every component that it needs.
  IRoutineGate& routineGate();

 private:
  ComponentFactories factories_;
  std::unique_ptr<env_vars::IEnvVars> envVars_;
  std::unique_ptr<state_manager::IErrorStateHandler> errorStateHandler_;
  // State listener 1.
  std::unique_ptr<platform_connector::PlatformConnectorComponent> platformConnector_;
  // State listener 2.
  std::unique_ptr<iot_connector::IIotConnector> iotConnector_;
  // Its engine's threads start with it.
  std::unique_ptr<grpc_client_core::IGrpcClient> healthGrpcClient_;
  // State listener 3.
  std::unique_ptr<health_connector::IHealthConnector> healthConnector_;
  std::unique_ptr<IRoutineGate> routineGate_;
};

std::unique_ptr<Container> getRoutineGateComponent();

}  // namespace routinegate
