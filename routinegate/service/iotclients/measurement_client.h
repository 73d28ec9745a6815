// Serves one RegisterMeasurementStream call: the module registers the data
// ids it serves and answers the reads forwarded to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diagnostic_messages.pb.h"
#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"
#include "routinegate/service/iotclients/iot_client.h"
#include "routinegate/service/iotclients/outgoing_queue.h"
#include "routinegate/core/logging/component_logger.h"

namespace iotclients {

// The data id read by the status iteration, which any number of modules serve.
inline constexpr std::uint64_t kStatusIterationDid = 0x0379;

class MeasurementClient : public IIotClient {
 public:
  MeasurementClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                    env_vars::IEnvVars& env);
  ~MeasurementClient() override;

  // Throws grpc_server_core::GrpcServerException for an empty registration.
  grpc_server_core::Result onMessage(const diagnostic_messages::V0::MeasurementIotToPlatformMsg& msg);
  grpc_server_core::Result nextMessage(diagnostic_messages::V0::MeasurementPlatformToIotMsg& out);
  void queueMessage(diagnostic_messages::V0::MeasurementPlatformToIotMsg msg);
  void cancel() override;

 private:
  diagnostic_messages::V0::RegisterMeasurementsResp::ResultCode registerDid(std::uint64_t did);
  bool registeredForStatusIteration();
  void onAnswer(const diagnostic_messages::V0::GetMeasurementResp& resp);

  OutgoingQueue<diagnostic_messages::V0::MeasurementPlatformToIotMsg> queue_;
  logging::ComponentLogger log_;
  const std::string peer_;
  env_vars::IEnvVars& env_;
};

// Queues a copy of a measurement_req on every client registered for its data
// id and returns their number. The request's entry in the outstanding table
// learns who was asked, so that only they can answer it.
std::size_t forwardMeasurementRequest(ServiceRegistry& registry,
                                      const diagnostic_messages::V0::MeasurementPlatformToIotMsg& msg);

}  // namespace iotclients
