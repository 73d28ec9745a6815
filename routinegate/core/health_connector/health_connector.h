// routinegate's client of the outside health connector. Over one
// bidirectional stream it registers the program, tells the service manager
// that the program is ready, answers the heartbeat requests addressed to it,
// and turns KON and KOFF into the process states kON and kOFF. After a failed
// registration or a broken stream it starts over; while it cannot register,
// EHC_CANNOT_CONNECT is active.
#pragma once

#include <atomic>
#include <memory>

#include "routinegate/core/env_vars/env_vars.h"
#include "common/service_client/grpc_client_core/client_config.h"
#include "common/service_client/grpc_client_core/i_grpc_client.h"
#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"
#include "health_services.grpc.pb.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/state_manager/error_state_handler.h"
#include "routinegate/core/state_manager/state_manager.h"

namespace health_connector {

// The program's registration name; also the process's thread name.
inline constexpr const char* kRegistrationName = "vexa_routinegate";

// The type under which the composition root knows the client.
class IHealthConnector {
 public:
  virtual ~IHealthConnector() = default;
};

// Names the health connector's gRPC client among the composition root's parts.
struct HealthGrpcClientAnnotation {};

using HealthStreamBase =
    grpc_client_user::UserCodeStateMachineBase<HealthServices::V1::HealthService,
                                               HealthMessages::V1::ClientHealthMessage,
                                               HealthMessages::V1::PlatformHealthMessage, double, std::milli>;

class HealthConnector : public IHealthConnector, public state_manager::IStateManager, public HealthStreamBase {
 public:
  // The gRPC client is owned by the composition root and outlives this object.
  HealthConnector(env_vars::IEnvVars& envVars, state_manager::IErrorStateHandler& errors,
                  grpc_client_core::IGrpcClient& client, const grpc_client_core::ClientConfig& config);
  ~HealthConnector() override;

  // StartAtInit starts the stream; StopAtDeinit stops it and waits.
  void DoRunStateChange(state_manager::State state) override;
  bool initialize() override;
  bool resume(bool& stopRequested) override;

 private:
  void handleStateChange(const HealthMessages::V1::StateChangeReq& request);
  void handleHeartbeat(const HealthMessages::V1::CheckHeartbeatReq& request);
  std::string endpoint() const;

  logging::ComponentLogger log_;
  state_manager::IErrorStateHandler& errors_;
  env_vars::IEnvVars& envVars_;
  // Set when shutdown begins: KON and KOFF that arrive later are not followed.
  std::atomic<bool> stopping_{false};
};

// routinegate's settings of the health stream's client and machine.
grpc_client_core::ClientConfig healthClientConfig();

// The gRPC client of the health stream, on the endpoint of the configuration,
// logging through the "grpc_client" component.
std::unique_ptr<grpc_client_core::IGrpcClient> makeHealthGrpcClient(const env_vars::IEnvVars& envVars);

// The composition root's factory of the client.
std::unique_ptr<IHealthConnector> getHealthConnectorComponent(env_vars::IEnvVars& envVars,
                                                              state_manager::IErrorStateHandler& errors,
                                                              grpc_client_core::IGrpcClient& client);

}  // namespace health_connector
