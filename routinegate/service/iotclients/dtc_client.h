// Runs one RequestModifyDtcUnary call: sets or clears one trouble code.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/support/status.h>

#include "diagnostic_messages.pb.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/service/iotclients/iot_client.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace iotclients {

// A per-call client for one trouble-code request; as an IIotClient it sits in the registry's
// client list while it lives, so cancelAllClients reaches its call context during shutdown.
class DtcClient : public IIotClient {
 public:
  // request_ and response_ are kept as references, so both messages must outlive the client.
  DtcClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
            const diagnostic_messages::V0::DtcIotToPlatformMsg& request,
            diagnostic_messages::V0::DtcPlatformToIotMsg& response, platform_connector::IPlatformConnector& platform);

  // Waits up to one second for the platform; fills the response.
  grpc::Status run();
  void cancel() override;

 private:
  // set chooses between setting and clearing the one code named by dtc.
  grpc::Status modify(std::uint64_t dtc, bool set);
  void fillResponse(const internaldiagtypes::DtcResponse& answer, bool set);

  logging::ComponentLogger log_;
  const std::string peer_;
  // Borrowed from the caller.
  const diagnostic_messages::V0::DtcIotToPlatformMsg& request_;
  // Borrowed from the caller; run() writes into it.
  diagnostic_messages::V0::DtcPlatformToIotMsg& response_;
  // Borrowed; the platform connector must outlive the client.
  platform_connector::IPlatformConnector& platform_;
};

}  // namespace iotclients
