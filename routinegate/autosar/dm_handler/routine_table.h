// The routines that have a routine service of their own, and the instances
// under which the AUTOSAR side offers its services.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dm_handler {

struct RoutineTableEntry {
  std::uint64_t routineId;
  // Fully qualified name of the routine's service interface.
  std::string_view serviceName;
};

inline constexpr std::array<RoutineTableEntry, 5> kRoutineTable{{
    {0x0332, "wim::services::diag::r_0332::RoutineService_ClaimRequestRoutine"},
    {0x0333, "wim::services::diag::r_0333::RoutineService_SynchronizeWithBackendRoutine"},
    {0x0334, "wim::services::diag::r_0334::RoutineService_ContainerUpdateRoutine"},
    {0x0336, "wim::services::diag::r_0336::RoutineService_ConnectionAndUploadTest"},
    {0x0338, "wim::services::diag::r_0338::RoutineService_RestartAllCorvaneProcesses"},
}};

// Instance ids under which the services are offered to the diagnostic manager.
inline constexpr const char* kGenericUdsInstanceId = "2";
inline constexpr const char* kInstanceId0332 = "332";
inline constexpr const char* kInstanceId0333 = "333";
inline constexpr const char* kInstanceId0334 = "334";
inline constexpr const char* kInstanceId0336 = "336";
inline constexpr const char* kInstanceId0338 = "338";

}  // namespace dm_handler
