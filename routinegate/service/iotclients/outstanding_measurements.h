// The measurement requests forwarded to modules and not yet answered, keyed
// by request number (the unique_request_id that travels to the module).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "routinegate/core/internaldiagtypes/diag_request.h"

namespace iotclients {

class OutstandingMeasurements {
 public:
  // Enters a forwarded request under its number; false (and an error line)
  // when the number is taken. Also drops the entries of requests that expired.
  bool addOutstandingMeasurement(std::uint64_t number, std::weak_ptr<internaldiagtypes::MeasurementRequest> request);

  // Notes the clients (by serial) that the request of that number went to,
  // so that only they can answer it.
  void recordAskedClients(std::uint64_t number, const std::vector<std::uint64_t>& serials);

  // Completes the outstanding request of that number. A module's answer
  // (answeredBy set) counts only when that module was asked and the data id is
  // the request's; the service's own answers pass no sender.
  void setMeasurementResponse(std::uint64_t number, std::shared_ptr<internaldiagtypes::MeasurementResponse> response,
                              std::optional<std::uint64_t> answeredBy = std::nullopt);

  // Number of requests in the table (for checks of its upkeep).
  std::size_t size();

 private:
  struct Entry {
    std::weak_ptr<internaldiagtypes::MeasurementRequest> request;
    std::uint64_t did = 0;
    std::vector<std::uint64_t> askedClients;
  };

  // Entries of requests that nobody answered leave here once they expire.
  void sweep();

  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;  // guarded by mutex_
};

}  // namespace iotclients
