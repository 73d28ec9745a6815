/*
 * Builds routinegate's components on demand through the injected factories and hands out
 * references to them. routineGate creates the whole chain on its first call, each component from
 * those made before it, and later calls return the stored object. A factory that returns null
 * makes the call throw a runtime_error naming the missing piece.
 */
#include "routinegate/main/composition_root.h"

#include <stdexcept>
#include <string>

namespace routinegate {

namespace {

// Turns a null pointer into an exception so that no caller dereferences a missing component; name
// only goes into the message.
template <typename T>
T& created(const std::unique_ptr<T>& component, const char* name) {
  if (!component) {
    throw std::runtime_error(std::string("Container::routineGate - no ") + name + " was created!");
  }
  return *component;
}

}  // namespace

Container::Container(ComponentFactories factories) : factories_(std::move(factories)) {}

// Members go in reverse declaration order, the reverse of their creation.
Container::~Container() = default;

env_vars::IEnvVars& Container::envVars() {
  if (!envVars_) {
    envVars_ = factories_.envVars();
  }
  return created(envVars_, "environment configuration");
}

IRoutineGate& Container::routineGate() {
  if (routineGate_) {
    return *routineGate_;
  }
  // Goes through envVars so the environment is created once, even when routineGate is the first
  // call.
  env_vars::IEnvVars& env = envVars();
  errorStateHandler_ = factories_.errorStateHandler();
  platformConnector_ = factories_.platformConnector(created(errorStateHandler_, "error registry"));
  // The component carries the connector in its platformConnector member, and both must be
  // non-null.
  platform_connector::IPlatformConnector& platform =
      created(created(platformConnector_, "platform connector component").platformConnector, "platform connector");
  iotConnector_ = factories_.iotConnector(env, platform);
  iot_connector::IIotConnector& iot = created(iotConnector_, "diagnostics service connector");
  healthGrpcClient_ = factories_.healthGrpcClient(env);
  healthConnector_ = factories_.healthConnector(env, *errorStateHandler_,
                                                created(healthGrpcClient_, "health connector's gRPC client"));
  routineGate_ = factories_.routineGate(env, platform, iot, created(healthConnector_, "health connector client"));
  return created(routineGate_, "application object");
}

std::unique_ptr<Container> getRoutineGateComponent() { return std::make_unique<Container>(); }

}  // namespace routinegate
