// The AUTOSAR side's requests, as the diagnostics service routes them.
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/service/iotclients/adaptation_client.h"
#include "routinegate/service/iotclients/measurement_client.h"
#include "routinegate/service/iotclients/routines_client.h"

namespace iot_connector {

namespace dm = diagnostic_messages::V0;
using namespace std::chrono_literals;

namespace {

// Data id of every routine status answer, whatever id the request carried.
constexpr std::uint64_t kRoutineStatusDid = 0x0102;
// Sleep of the debounce thread before it notifies the adaptation clients.
constexpr auto kDebounceDelay = 750ms;

// Only Start carries the payload, copied byte for byte; an unknown type throws
// std::invalid_argument out of onRoutineRequest.
dm::RoutinesPlatformToIotMsg routineMessage(const internaldiagtypes::RoutineRequest& request) {
  dm::RoutinesPlatformToIotMsg msg;
  switch (request.type) {
    case internaldiagtypes::Start:
      msg.mutable_start_routine_req()->set_rid(request.id);
      msg.mutable_start_routine_req()->set_payload(std::string(request.payload.begin(), request.payload.end()));
      break;
    case internaldiagtypes::Stop:
      msg.mutable_stop_routine_req()->set_rid(request.id);
      break;
    case internaldiagtypes::RequestResults:
      msg.mutable_get_result_req()->set_rid(request.id);
      break;
    default:
      throw std::invalid_argument("Got an unknown RoutineRequestType - check the code");
  }
  return msg;
}

}  // namespace

void IotConnector::onRoutineRequest(std::weak_ptr<internaldiagtypes::RoutineRequest> weak) {
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal routine request not valid anymore - ignoring");
    return;
  }
  // Kept for the whole dispatch: the client cannot leave while it is used.
  const auto routines = registry_->routines.read();
  const auto it = routines->find(request->id);
  if (it == routines->end()) {
    log_->warn("No client is reqistered for Routine did 0x{:X}", request->id);
    // No owner, so the request is answered NOT_AVAILABLE at once instead of timing out at its
    // deadline.
    request->setResponse(std::make_shared<internaldiagtypes::RoutineResponse>(request->id,
                                                                              internaldiagtypes::NOT_AVAILABLE));
    return;
  }
  iotclients::RoutinesClient& client = *it->second;
  // Built before the request is recorded, so an unknown type throws without leaving an outstanding
  // entry on the client.
  dm::RoutinesPlatformToIotMsg msg = routineMessage(*request);
  client.addOutstandingRequest(request->id, weak);
  log_->info("Sending {} did 0x{:X} to client {}", msg.GetTypeName(), request->id, client.peer());
  client.queueMessage(std::move(msg));
}

// The request number becomes unique_request_id, by which answers are matched through the
// outstanding table. The status iteration id blocks this thread until the deadline and answers
// with the collector's snapshot; other ids go to their registered clients and are left to their
// answers, or answered NOT_AVAILABLE at once when no client took them.
void IotConnector::onMeasurementRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> weak) {
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal Measurement request not valid anymore - ignoring");
    return;
  }
  dm::MeasurementPlatformToIotMsg msg;
  msg.mutable_measurement_req()->set_did(request->id);
  msg.mutable_measurement_req()->set_unique_request_id(request->requestNumber);
  if (!registry_->outstandingMeasurements.addOutstandingMeasurement(request->requestNumber, weak)) {
    // A refused number is neither forwarded nor answered here.
    return;
  }
  if (request->id == iotclients::kStatusIterationDid) {
    // Cleared before asking so an earlier iteration's answers don't mix in; with no modules the
    // snapshot is the bare three-byte header.
    registry_->statusIteration.reset();
    const std::size_t n = iotclients::forwardMeasurementRequest(*registry_, msg);
    log_->debug("Added Measurement did 0x{:X} to queue from {} clients, start waiting for responses...", request->id,
                n);
    std::this_thread::sleep_for(internaldiagtypes::remainingUntil(request->getDeadline()));
    log_->debug("Done waiting for responses on Measurement did 0x{:X} ", request->id);
    registry_->outstandingMeasurements.setMeasurementResponse(
        request->requestNumber,
        std::make_shared<internaldiagtypes::MeasurementResponse>(request->id, registry_->statusIteration.snapshot()));
    return;
  }
  const std::size_t n = iotclients::forwardMeasurementRequest(*registry_, msg);
  log_->debug("Requested Measurement did 0x{:X} from {} clients", request->id, n);
  if (n == 0) {
    request->setResponse(std::make_shared<internaldiagtypes::MeasurementResponse>(request->id,
                                                                                  internaldiagtypes::NOT_AVAILABLE));
  }
}

// Asks every registered routine for its result, waits until the deadline and answers one byte:
// 0xC0 if the shared routineActive flag was set meanwhile, else 0x00; with nothing registered it
// still waits and answers 0x00.
void IotConnector::onRoutineStatusRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> weak) {
  log_->info("Forward request status routines to all clients...");
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal routine request not valid anymore - ignoring");
    return;
  }
  std::atomic<bool>& active = registry_->routineActive;
  // Cleared first so a flag left from earlier does not count for this query.
  active.store(false);
  // Held exclusively until the answer is set: no routine is registered or
  // dropped while the modules are asked.
  const auto routines = registry_->routines.write();
  for (const auto& [rid, client] : *routines) {
    dm::RoutinesPlatformToIotMsg msg;
    msg.mutable_get_result_req()->set_rid(rid);
    log_->info("Sending {} did 0x{:X} to client {}", msg.GetTypeName(), rid, client->peer());
    client->queueMessage(std::move(msg));
  }
  // The write lock is held through this sleep, so a registration arriving meanwhile finishes only
  // after the deadline.
  std::this_thread::sleep_for(internaldiagtypes::remainingUntil(request->getDeadline()));
  const std::uint8_t byte = active.load() ? 0xC0 : 0x00;
  request->setResponse(
      std::make_shared<internaldiagtypes::MeasurementResponse>(kRoutineStatusDid, internaldiagtypes::Bytes{byte}));
  active.store(false);
}

// Only the caller whose compare-exchange turns the flag true starts a debounce. Changes at 0, 100
// and 700 ms give one indication near 750 ms; a change after the thread has cleared the flag
// starts a new one.
void IotConnector::SendAdaptationChangeIndDebounced() {
  bool expected = false;
  if (!debouncePending_.compare_exchange_strong(expected, true)) {
    log_->trace("Did not get debounce lock");
    return;
  }
  // Shared with joinDebounceThread, so the thread object is never joined there while it is
  // replaced here.
  std::lock_guard lock(debounceThreadMutex_);
  if (debounceThread_.joinable()) {
    debounceThread_.join();  // an earlier debounce that has finished
  }
  debounceThread_ = std::thread([this] {
    log_->trace("Got debounce lock, postponing execution");
    std::this_thread::sleep_for(kDebounceDelay);
    log_->debug("Sending debounced Adaptation Change Indication");
    const std::size_t n = iotclients::notifyAdaptationClients(*registry_);
    log_->info("Notified " + std::to_string(n) + " clients about Adaptation change");
    // Cleared as the last step, so the next winner's join only waits for this thread to return.
    debouncePending_.store(false);
  });
}

void IotConnector::joinDebounceThread() {
  std::lock_guard lock(debounceThreadMutex_);
  if (debounceThread_.joinable()) {
    debounceThread_.join();
  }
}

}  // namespace iot_connector
