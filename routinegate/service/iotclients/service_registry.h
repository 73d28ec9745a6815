// The diagnostics service's process-wide state: the registries and lists
// through which the connector finds the clients of the open calls. The
// connector makes one and hands it, in shared ownership, to every client it
// makes, so the registry outlives the last of them even when a call ends
// after the connector is gone.
//
// Lock order for every user: a registry or list lock first, then one
// client's outstanding or queue lock, then the call's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "routinegate/service/iotclients/client_list.h"
#include "routinegate/service/iotclients/outstanding_measurements.h"
#include "routinegate/service/iotclients/shared_guarded.h"
#include "routinegate/service/iotclients/status_iteration_collector.h"

namespace iotclients {

class IIotClient;
class RoutinesClient;
class MeasurementClient;
class AdaptationClient;

struct ServiceRegistry {
  // Every living client, in creation order; shutdown cancels their calls.
  ClientList<IIotClient> clients;
  // Routine id to the one client that registered it.
  SharedGuarded<std::map<std::uint64_t, RoutinesClient*>> routines;
  // Set when a module reports, unasked, one of its routines as ACTIVE.
  std::atomic<bool> routineActive{false};
  // Data id to the clients that registered it; several only for the status
  // iteration's data id.
  SharedGuarded<std::multimap<std::uint64_t, MeasurementClient*>> measurements;
  OutstandingMeasurements outstandingMeasurements;
  StatusIterationCollector statusIteration;
  // Every living adaptation client, told about changes of the adaptation values.
  ClientList<AdaptationClient> adaptationClients;
};

}  // namespace iotclients
