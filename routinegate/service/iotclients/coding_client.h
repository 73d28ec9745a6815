// Runs one RequestCoding call: asks the platform for the vehicle's coding.
#pragma once

#include <memory>

#include <grpcpp/support/status.h>

#include "diagnostic_messages.pb.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/service/iotclients/iot_client.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace iotclients {

inline constexpr std::uint64_t kCodingId = 0x0600;

class CodingClient : public IIotClient {
 public:
  CodingClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
               const diagnostic_messages::V0::CodingReq& request, diagnostic_messages::V0::CodingResp& response,
               platform_connector::IPlatformConnector& platform);

  // Waits up to one second for the platform; fills the response.
  grpc::Status run();
  void cancel() override;

 private:
  logging::ComponentLogger log_;
  const diagnostic_messages::V0::CodingReq& request_;
  diagnostic_messages::V0::CodingResp& response_;
  platform_connector::IPlatformConnector& platform_;
};

}  // namespace iotclients
