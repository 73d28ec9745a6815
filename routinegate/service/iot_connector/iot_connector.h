// routinegate's diagnostics service: serves diagnostic_services.V0 to the
// modules and routes the diagnostic manager's routine and data id requests,
// which the AUTOSAR side hands over, to the module that registered them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "diagnostic_services.grpc.pb.h"
#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/service/grpc_server_core/grpc_server.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/service/iotclients/service_registry.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"
#include "routinegate/core/state_manager/state_manager.h"

namespace iot_connector {

class IIotConnector : public state_manager::IStateManager {};

namespace ds = diagnostic_services::V0;
using AsyncDiagnosticService = ds::DiagnosticService::WithAsyncMethod_RegisterAdaptationStream<
    ds::DiagnosticService::WithAsyncMethod_RequestCoding<
        ds::DiagnosticService::WithAsyncMethod_RegisterMeasurementStream<
            ds::DiagnosticService::WithAsyncMethod_RegisterRoutinesStream<
                ds::DiagnosticService::WithAsyncMethod_RequestModifyDtcUnary<ds::DiagnosticService::Service>>>>>;

class IotConnector : public IIotConnector,
                     public platform_connector::IPlatformConnectorCallback,
                     public AsyncDiagnosticService {
 public:
  // Throws std::bad_optional_access when no listen address is configured.
  IotConnector(env_vars::IEnvVars& env, platform_connector::IPlatformConnector& platform);
  ~IotConnector() override;

  // StartAtInit starts the server, StopAtDeinit cancels every call and stops it.
  void DoRunStateChange(state_manager::State state) override;

  void onMeasurementRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> request) override;
  void onRoutineRequest(std::weak_ptr<internaldiagtypes::RoutineRequest> request) override;
  void onRoutineStatusRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> request) override;
  // Tells the adaptation clients about a change once 750 ms have passed;
  // changes reported meanwhile are covered by the same indication.
  void SendAdaptationChangeIndDebounced() override;

  // The registries shared with the clients of the calls.
  const std::shared_ptr<iotclients::ServiceRegistry>& registry() const { return registry_; }

  // Handlers of the calls.
  grpc::Status requestCodingUnaryRequest(grpc_server_core::IUserContext& context,
                                         const diagnostic_messages::V0::CodingReq& request,
                                         diagnostic_messages::V0::CodingResp& response) const;
  grpc::Status modifyDTCUnaryRequest(grpc_server_core::IUserContext& context,
                                     const diagnostic_messages::V0::DtcIotToPlatformMsg& request,
                                     diagnostic_messages::V0::DtcPlatformToIotMsg& response) const;
  grpc_server_core::Result registerRoutinesStreamReader(grpc_server_core::IUserContext& context,
                                                        const diagnostic_messages::V0::RoutinesIotToPlatformMsg& msg);
  grpc_server_core::Result registerRoutinesStreamWriter(grpc_server_core::IUserContext& context,
                                                        diagnostic_messages::V0::RoutinesPlatformToIotMsg& msg);
  grpc_server_core::Result registerMeasurementStreamReader(
      grpc_server_core::IUserContext& context, const diagnostic_messages::V0::MeasurementIotToPlatformMsg& msg);
  grpc_server_core::Result registerMeasurementStreamWriter(grpc_server_core::IUserContext& context,
                                                           diagnostic_messages::V0::MeasurementPlatformToIotMsg& msg);
  grpc_server_core::Result registerAdaptionStreamReader(grpc_server_core::IUserContext& context,
                                                        const diagnostic_messages::V0::GetAdaptationReq& msg);
  grpc_server_core::Result registerAdaptionStreamWriter(grpc_server_core::IUserContext& context,
                                                        diagnostic_messages::V0::AdaptationMsg& msg);

 private:
  std::unique_ptr<grpc_server_core::StateMachineList> makeStateMachines();
  void joinDebounceThread();

  logging::ComponentLogger log_;
  // Made before the server and dropped after it; every client holds it too.
  const std::shared_ptr<iotclients::ServiceRegistry> registry_;
  std::unique_ptr<grpc_server_core::IGrpcServer> server_;
  env_vars::IEnvVars& env_;
  platform_connector::IPlatformConnector& platform_;

  // A debounce is pending while the flag is set; only the caller that sets it
  // starts the thread, and the thread clears it when it is done.
  std::atomic<bool> debouncePending_{false};
  std::mutex debounceThreadMutex_;
  std::thread debounceThread_;
};

std::unique_ptr<IIotConnector> getIotConnectorComponent(env_vars::IEnvVars& env,
                                                        platform_connector::IPlatformConnector& platform);

}  // namespace iot_connector
