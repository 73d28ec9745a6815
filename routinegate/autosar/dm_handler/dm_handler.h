// The diagnostic manager's side of the AUTOSAR bridge: owns the five routine
// services and the generic UDS service, offers them between KON and KOFF and
// turns their calls into internal requests for the modules.
#pragma once

#include <wim/services/diag/routine_services.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "routinegate/autosar/dm_handler/generic_routine_skeleton.h"
#include "routinegate/autosar/dm_handler/i_dm_handler.h"
#include "routinegate/autosar/dm_handler/routine_outcome.h"
#include "routinegate/autosar/dm_handler/routine_table.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/autosar/platform_connector/generic_uds_service_skeleton.h"
#include "routinegate/core/platform_connector/platform_connector.h"
#include "routinegate/core/state_manager/error_state_handler.h"

namespace dm_handler {

namespace diag = wim::services::diag;

// The data identifier that reports routinegate's own status: answered by
// readInternalDid, never asked of the modules.
inline constexpr std::uint64_t kInternalDid = 0x039C;

using ClaimRequestRoutineSkeleton =
    GenericRoutineSkeleton<diag::r_0332::skeleton::RoutineService_ClaimRequestRoutineSkeleton,
                           diag::r_0332::RoutineService_ClaimRequestRoutine>;
using SynchronizeWithBackendRoutineSkeleton =
    GenericRoutineSkeleton<diag::r_0333::skeleton::RoutineService_SynchronizeWithBackendRoutineSkeleton,
                           diag::r_0333::RoutineService_SynchronizeWithBackendRoutine>;
using ContainerUpdateRoutineSkeleton =
    GenericRoutineSkeleton<diag::r_0334::skeleton::RoutineService_ContainerUpdateRoutineSkeleton,
                           diag::r_0334::RoutineService_ContainerUpdateRoutine>;
using ConnectionAndUploadTestSkeleton =
    GenericRoutineSkeleton<diag::r_0336::skeleton::RoutineService_ConnectionAndUploadTestSkeleton,
                           diag::r_0336::RoutineService_ConnectionAndUploadTest>;
using RestartAllCorvaneProcessesSkeleton =
    GenericRoutineSkeleton<diag::r_0338::skeleton::RoutineService_RestartAllCorvaneProcessesSkeleton,
                           diag::r_0338::RoutineService_RestartAllCorvaneProcesses>;

class DmHandler : public IDmHandler {
 public:
  explicit DmHandler(state_manager::IErrorStateHandler& errors);
  DmHandler(const DmHandler&) = delete;
  DmHandler& operator=(const DmHandler&) = delete;

  void setCallback(platform_connector::IPlatformConnectorCallback* callback) override;
  bool isRoutineSupported(const std::uint64_t& routineId) override;
  void Connect() override;
  void Disconnect() override;

  // The answer bytes of a data identifier that is answered here rather than
  // by the modules; empty for any other.
  std::vector<std::uint8_t> readInternalDid(std::uint64_t did);

  // 1 while the services are offered; read by the runtime's threads.
  int offered() const { return offered_.load(); }

 private:
  using UdsOutput = platform_connector::GenericUDSServiceSkeleton::Output;

  template <typename Skeleton>
  Skeleton makeRoutineSkeleton(const char* instanceId);

  // Runs a routine call to its end and logs it; says how to answer it.
  RoutineOutcome runRoutineCall(std::string_view serviceName, RoutineMethod method, std::vector<std::uint8_t> payload);
  void cancelHandler(const ara::com::MetaInfo& meta, ara::com::Promise<void>& promise);
  void handleMessageHandler(std::uint8_t serviceId, const std::vector<std::uint8_t>& data,
                            const ara::com::MetaInfo& meta, ara::com::Promise<UdsOutput>& promise);
  // Reads one data identifier from the modules and appends its record.
  // False when the read ended in a general error.
  bool readDidInto(platform_connector::IPlatformConnectorCallback& callback, std::uint64_t did,
                   const std::uint8_t* didBytes, std::vector<std::uint8_t>& answer);

  logging::ComponentLogger log_;
  state_manager::IErrorStateHandler& errors_;
  // Written once before the services are offered, read by the runtime's
  // threads afterwards.
  std::atomic<platform_connector::IPlatformConnectorCallback*> callback_{nullptr};
  platform_connector::GenericUDSServiceSkeleton genericUdsSkeleton_;
  std::vector<RoutineTableEntry> routineTable_;
  ClaimRequestRoutineSkeleton claimRequestSkeleton_;
  SynchronizeWithBackendRoutineSkeleton synchronizeWithBackendSkeleton_;
  ContainerUpdateRoutineSkeleton containerUpdateSkeleton_;
  ConnectionAndUploadTestSkeleton connectionAndUploadTestSkeleton_;
  RestartAllCorvaneProcessesSkeleton restartAllCorvaneProcessesSkeleton_;
  std::atomic<int> offered_{0};
};

// The composition root's factory for the DmHandler.
std::unique_ptr<IDmHandler> getDmHandlerComponent(state_manager::IErrorStateHandler& errors);

}  // namespace dm_handler
