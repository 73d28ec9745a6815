// Serves one RegisterMeasurementStream call: the module registers the data
// ids it serves and answers the reads forwarded to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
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
  MeasurementClient(grpc_server_core::IUserContext& context, env_vars::IEnvVars& env);
  ~MeasurementClient() override;

  // Throws grpc_server_core::GrpcServerException for an empty registration.
  grpc_server_core::Result onMessage(const diagnostic_messages::V0::MeasurementIotToPlatformMsg& msg);
  grpc_server_core::Result nextMessage(diagnostic_messages::V0::MeasurementPlatformToIotMsg& out);
  void queueMessage(diagnostic_messages::V0::MeasurementPlatformToIotMsg msg);
  void cancel() override;

 private:
  diagnostic_messages::V0::RegisterMeasurementsResp::ResultCode registerDid(std::uint64_t did);
  void onAnswer(const diagnostic_messages::V0::GetMeasurementResp& resp);

  OutgoingQueue<diagnostic_messages::V0::MeasurementPlatformToIotMsg> queue_;
  logging::ComponentLogger log_;
  const std::string peer_;
  env_vars::IEnvVars& env_;
};

// Queues a copy of a measurement_req on every client registered for its data
// id and returns their number. The request's entry in the outstanding table
// learns who was asked, so that only they can answer it.
std::size_t forwardMeasurementRequest(const diagnostic_messages::V0::MeasurementPlatformToIotMsg& msg);

// Enters a forwarded request under its number; false (and an error line) when
// the number is taken. Also drops the entries of requests that expired.
bool addOutstandingMeasurement(std::uint64_t number, std::weak_ptr<internaldiagtypes::MeasurementRequest> request);

// Completes the outstanding request of that number. A module's answer
// (answeredBy set) counts only when that module was asked and the data id is
// the request's; the service's own answers pass no sender.
void setMeasurementResponse(std::uint64_t number, std::shared_ptr<internaldiagtypes::MeasurementResponse> response,
                            std::optional<std::uint64_t> answeredBy = std::nullopt);

// Number of requests in the outstanding table (for checks of its upkeep).
std::size_t outstandingMeasurementCount();

}  // namespace iotclients
