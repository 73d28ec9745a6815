/*
 * Keeps the table of forwarded measurement requests under one mutex. A request is entered by
 * addOutstandingMeasurement, has its askedClients filled in by recordAskedClients, and leaves when
 * setMeasurementResponse accepts an answer for it or when sweep finds its requester gone. Entries
 * hold only weak pointers, so the table never keeps a request alive.
 */
#include "routinegate/service/iotclients/outstanding_measurements.h"

#include <algorithm>
#include <future>
#include <utility>

#include "routinegate/core/logging/component_logger.h"

namespace iotclients {

bool OutstandingMeasurements::addOutstandingMeasurement(std::uint64_t number,
                                                        std::weak_ptr<internaldiagtypes::MeasurementRequest> request) {
  // The request is locked outside the mutex only to copy its did into the entry; a request that
  // has already expired is stored with did 0 and removed by the next sweep.
  const auto locked = request.lock();
  std::lock_guard lock(mutex_);
  // Sweeping before the duplicate check frees the number of any expired request for reuse.
  sweep();
  if (entries_.count(number) != 0) {
    logging::ComponentLogger("IotConn")->error("Failed to add Measurement request to outstanding requests");
    return false;
  }
  entries_.emplace(number, Entry{std::move(request), locked ? locked->id : 0, {}});
  return true;
}

void OutstandingMeasurements::recordAskedClients(std::uint64_t number, const std::vector<std::uint64_t>& serials) {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(number);
  // An unknown number is ignored, for example when the request expired and was swept before the
  // forward recorded its targets.
  if (entry != entries_.end()) {
    entry->second.askedClients.insert(entry->second.askedClients.end(), serials.begin(), serials.end());
  }
}

void OutstandingMeasurements::setMeasurementResponse(std::uint64_t number,
                                                     std::shared_ptr<internaldiagtypes::MeasurementResponse> response,
                                                     std::optional<std::uint64_t> answeredBy) {
  logging::ComponentLogger log("IotConn");
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(number);
  if (it == entries_.end()) {
    log->warn(
        "Incoming Measurement Response did not map to outstanding request, unique_request_id: {}, did: 0x{:X} - "
        "ignoring",
        number, response->id);
  } else if (answeredBy &&
             (it->second.did != response->id ||
              std::find(it->second.askedClients.begin(), it->second.askedClients.end(), *answeredBy) ==
                  it->second.askedClients.end())) {
    // Left in place: the module that was asked may still answer.
    log->warn("Measurement Response from a client that was not asked, unique_request_id: {}, did: 0x{:X} - ignoring",
              number, response->id);
  } else {
    log->debug("Setting Measurement Response value, unique_request_id {}, did: 0x{:X}", number, response->id);
    if (auto request = it->second.request.lock()) {
      // A future_error from setResponse is taken to mean the request already has its answer.
      try {
        request->setResponse(response);
      } catch (const std::future_error&) {
        log->warn("Internal Request already answered - ignoring");
      }
    } else {
      log->warn("Internal Request already expired - ignoring");
    }
    // The entry is removed whether the answer was delivered, found already answered, or found
    // expired.
    entries_.erase(it);
  }
  // Sweeps after every answer, including rejected and unmatched ones.
  sweep();
}

std::size_t OutstandingMeasurements::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void OutstandingMeasurements::sweep() {
  std::erase_if(entries_, [](const auto& entry) { return entry.second.request.expired(); });
}

}  // namespace iotclients
