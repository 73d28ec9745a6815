// The generated bindings of the five routine services offered to the
// diagnostic manager.
#pragma once

#include "ara/com/internal/routine_service.h"

// Expands to namespace wim::services::diag::ns with an alias name for RoutineService, taking the
// stringized short name and a fully qualified name built by literal concatenation, and a
// skeleton::nameSkeleton class that inherits RoutineServiceSkeleton<name> with its constructors.
// For example, (r_0332, X) gives r_0332::X named "wim::services::diag::r_0332::X" and
// r_0332::skeleton::XSkeleton.
#define ARA_COM_ROUTINE_SERVICE(ns, name)                                                              \
  namespace wim::services::diag::ns {                                                                  \
  using name = ::ara::com::internal::RoutineService<#name, "wim::services::diag::" #ns "::" #name>;   \
  namespace skeleton {                                                                                 \
  class name##Skeleton : public ::ara::com::internal::RoutineServiceSkeleton<name> {                   \
   public:                                                                                             \
    using ::ara::com::internal::RoutineServiceSkeleton<name>::RoutineServiceSkeleton;                  \
  };                                                                                                   \
  }                                                                                                    \
  }

// Each line declares one service, and the namespace carries the routine id. The macro is undefined
// after the list so that it does not reach files that include this header.
ARA_COM_ROUTINE_SERVICE(r_0332, RoutineService_ClaimRequestRoutine)
ARA_COM_ROUTINE_SERVICE(r_0333, RoutineService_SynchronizeWithBackendRoutine)
ARA_COM_ROUTINE_SERVICE(r_0334, RoutineService_ContainerUpdateRoutine)
ARA_COM_ROUTINE_SERVICE(r_0336, RoutineService_ConnectionAndUploadTest)
ARA_COM_ROUTINE_SERVICE(r_0338, RoutineService_RestartAllCorvaneProcesses)

#undef ARA_COM_ROUTINE_SERVICE
