// Serves one RegisterAdaptationStream call: the module asks for adaptation
// values of the platform and is told whenever they change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diagnostic_messages.pb.h"
#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/service/iotclients/iot_client.h"
#include "routinegate/service/iotclients/outgoing_queue.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace iotclients {

class AdaptationClient : public IIotClient {
 public:
  AdaptationClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                   platform_connector::IPlatformConnector& platform, env_vars::IEnvVars& env);
  ~AdaptationClient() override;

  // Asks the platform for each data id in turn, up to one second each.
  // Throws grpc_server_core::GrpcServerException for an empty list.
  grpc_server_core::Result onMessage(const diagnostic_messages::V0::GetAdaptationReq& req);
  grpc_server_core::Result nextMessage(diagnostic_messages::V0::AdaptationMsg& out);
  void queueMessage(diagnostic_messages::V0::AdaptationMsg msg);
  void sendChangedAdaptationInd();
  void cancel() override;

 private:
  logging::ComponentLogger log_;
  const std::string peer_;
  OutgoingQueue<diagnostic_messages::V0::AdaptationMsg> queue_;
  platform_connector::IPlatformConnector& platform_;
  env_vars::IEnvVars& env_;
};

// Has every adaptation client queue a change indication; returns their number.
std::size_t notifyAdaptationClients(ServiceRegistry& registry);

}  // namespace iotclients
