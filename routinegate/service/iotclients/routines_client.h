// Serves one RegisterRoutinesStream call: the module registers the routine ids
// it handles and answers the start, stop and result requests forwarded to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "diagnostic_messages.pb.h"
#include "routinegate/core/env_vars/env_vars.h"
#include "routinegate/service/grpc_server_core/user_context.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"
#include "routinegate/service/iotclients/iot_client.h"
#include "routinegate/service/iotclients/outgoing_queue.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace iotclients {

class RoutinesClient : public IIotClient {
 public:
  RoutinesClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                 platform_connector::IPlatformConnector& platform, env_vars::IEnvVars& env);
  ~RoutinesClient() override;

  grpc_server_core::Result onMessage(const diagnostic_messages::V0::RoutinesIotToPlatformMsg& msg);
  grpc_server_core::Result nextMessage(diagnostic_messages::V0::RoutinesPlatformToIotMsg& out);
  void queueMessage(diagnostic_messages::V0::RoutinesPlatformToIotMsg msg);
  // Replaces a request for the same routine id that is still waiting.
  void addOutstandingRequest(std::uint64_t rid, std::weak_ptr<internaldiagtypes::RoutineRequest> request);
  void cancel() override;

  const std::string& peer() const { return peer_; }

 private:
  void registerRoutines(const diagnostic_messages::V0::RegisterRoutinesReq& req);
  diagnostic_messages::V0::RegisterRoutinesResp::ResultCode registerRoutine(std::uint64_t rid);
  std::optional<std::weak_ptr<internaldiagtypes::RoutineRequest>> extractOutstanding(std::uint64_t rid);
  std::shared_ptr<internaldiagtypes::RoutineRequest> takeOutstanding(std::uint64_t rid);
  std::shared_ptr<internaldiagtypes::RoutineRequest> lockOutstanding(
      std::uint64_t rid, const std::weak_ptr<internaldiagtypes::RoutineRequest>& weak);
  // Answers the waiting Start or Stop request of rid with the module's result.
  void onCommandResponse(std::uint64_t rid, int result, int expectedType);
  void onResultResponse(const diagnostic_messages::V0::GetRoutineResultResp& resp);
  bool ownsRoutine(std::uint64_t rid);

  OutgoingQueue<diagnostic_messages::V0::RoutinesPlatformToIotMsg> queue_;
  platform_connector::IPlatformConnector& platform_;
  logging::ComponentLogger log_;
  const std::string peer_;
  env_vars::IEnvVars& env_;
  std::mutex outstandingMutex_;
  // guarded by outstandingMutex_
  std::map<std::uint64_t, std::weak_ptr<internaldiagtypes::RoutineRequest>> outstanding_;
  // The routine ids of the registry that point here, kept so an answer can be
  // checked against its sender without the registry's lock, which the
  // routine-status query holds while it waits for these very answers.
  std::set<std::uint64_t> owned_;  // guarded by outstandingMutex_
};

}  // namespace iotclients
