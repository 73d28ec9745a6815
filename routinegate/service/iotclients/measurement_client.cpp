/*
 * Handles one module's measurement stream. onMessage takes registrations and enters each accepted
 * data id in the registry's shared multimap from did to client. It also takes answers, which go
 * either to the status-iteration collector or to the outstanding-measurements table. Messages for
 * the module are queued with queueMessage and drained by nextMessage. forwardMeasurementRequest is
 * the entry point from the platform side and sends a read to every client registered for its id.
 */
#include "routinegate/service/iotclients/measurement_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "routinegate/service/grpc_server_core/grpc_server_exception.h"
#include "routinegate/service/iotclients/listen_address.h"
#include "routinegate/service/iotclients/service_registry.h"

namespace iotclients {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::Result;

MeasurementClient::MeasurementClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                                     env_vars::IEnvVars& env)
    : IIotClient(context, std::move(registry)),
      queue_(context),
      log_("IotConn"),
      peer_(context.getPeer()),
      env_(env) {}

// Removes every entry that points at this client, whatever its data id, and logs one disconnect
// line per entry removed; a client registered for 0x10 and 0x0379 logs two lines.
MeasurementClient::~MeasurementClient() {
  auto measurements = registry_->measurements.write();
  std::erase_if(*measurements, [this](const auto& entry) {
    if (entry.second != this) return false;
    log_->info("Disconnecting Measurement client {} from Routinegate on endpoint(IP and port) {}", peer_,
               listenAddress(env_));
    return true;
  });
}

Result MeasurementClient::onMessage(const dm::MeasurementIotToPlatformMsg& msg) {
  switch (msg.msg_case()) {
    case dm::MeasurementIotToPlatformMsg::kRegistrationReq: {
      log_->info("Got Msrmt RegistrationReq for {}", peer_);
      const auto& dids = msg.registration_req().dids();
      // A registration with no ids aborts the whole call with INVALID_ARGUMENT instead of being
      // answered.
      if (dids.empty()) {
        log_->warn("Received empty Measurement Registration from client: {} - byebye!", peer_);
        throw grpc_server_core::GrpcServerException(
            grpc::StatusCode::INVALID_ARGUMENT,
            std::string("RoutineGate aborted, because a required argument was not set") + " - fill dids!", "");
      }
      // Each id gets its own registration_resp, queued in request order, so one bad id does not
      // stop the others from registering.
      for (const std::uint64_t did : dids) {
        // Ids outside 1..0xFFFF are rejected without touching the registry: 0 and 0x10000 give
        // INVALID_DATA, while 0xFFFF goes on to registerDid.
        const auto result =
            (did == 0 || did > 0xFFFF) ? dm::RegisterMeasurementsResp::INVALID_DATA : registerDid(did);
        dm::MeasurementPlatformToIotMsg answer;
        answer.mutable_registration_resp()->set_did(did);
        answer.mutable_registration_resp()->set_result(result);
        queueMessage(std::move(answer));
        log_->info("Responding to client {} msrmt registration with {}", peer_,
                   dm::RegisterMeasurementsResp::ResultCode_Name(result));
      }
      return Result::Proceed;
    }
    case dm::MeasurementIotToPlatformMsg::kMeasurementResp:
      log_->debug("Got MeasurementResp for {}", peer_);
      onAnswer(msg.measurement_resp());
      return Result::Proceed;
    default:
      log_->warn("Unknown message type for client: {} - ignoring!", peer_);
      return Result::Idle;
  }
}

Result MeasurementClient::nextMessage(dm::MeasurementPlatformToIotMsg& out) {
  // An empty queue yields Idle.
  if (!queue_.pop(out)) {
    return Result::Idle;
  }
  // Every message that is not a measurement_req is logged as kRegistrationResp.
  log_->debug("Writing {} to stream  client {} ",
              out.msg_case() == dm::MeasurementPlatformToIotMsg::kMeasurementReq ? "kMeasurementReq"
                                                                                 : "kRegistrationResp",
              peer_);
  return Result::Proceed;
}

void MeasurementClient::queueMessage(dm::MeasurementPlatformToIotMsg msg) { queue_.push(std::move(msg)); }

void MeasurementClient::cancel() { context_.cancel(); }

// Works under the measurements write view and has three outcomes: the same client registering
// again gets SUCCESS and no second entry; an id held by another client gets ALREADY_USED, except
// kStatusIterationDid, which takes any number of clients; otherwise a new entry is added.
dm::RegisterMeasurementsResp::ResultCode MeasurementClient::registerDid(std::uint64_t did) {
  auto measurements = registry_->measurements.write();
  const auto [first, last] = measurements->equal_range(did);
  if (std::any_of(first, last, [this](const auto& entry) { return entry.second == this; })) {
    log_->info("Client {} registered for measurement did 0x{:X}, but was already registered", peer_, did);
    return dm::RegisterMeasurementsResp::SUCCESS;
  }
  if (first != last) {
    if (did != kStatusIterationDid) {
      log_->warn("Client {} tries to register for measurement did 0x{:X}, but already in use", peer_, did);
      return dm::RegisterMeasurementsResp::ALREADY_USED;
    }
    log_->info("Client {} registered for status iteration", peer_);
  }
  measurements->emplace(did, this);
  log_->info("Connected Measurement client {} to Routinegate for measurement did 0x{:X} on endpoint(IP and port) {}",
             peer_, did, listenAddress(env_));
  return dm::RegisterMeasurementsResp::SUCCESS;
}

// Status-iteration answers are added to registry_->statusIteration instead of completing a single
// request. Every other answer goes to the outstanding table with this client's serial, and the
// table drops it unless this client was asked and the did matches.
void MeasurementClient::onAnswer(const dm::GetMeasurementResp& resp) {
  if (resp.did() == kStatusIterationDid) {
    // Only modules that take part in the status iteration add to it.
    if (!registeredForStatusIteration()) {
      log_->warn("Client {} is not registered for status iteration - ignoring its answer", peer_);
      return;
    }
    registry_->statusIteration.append(resp.payload());
    return;
  }
  const std::string& bytes = resp.payload();
  registry_->outstandingMeasurements.setMeasurementResponse(
      resp.unique_request_id(),
      std::make_shared<internaldiagtypes::MeasurementResponse>(resp.did(),
                                                               internaldiagtypes::Bytes(bytes.begin(), bytes.end())),
      serial());
}

// Uses the read view, since it only checks for an entry from this did to this client.
bool MeasurementClient::registeredForStatusIteration() {
  const auto measurements = registry_->measurements.read();
  const auto [first, last] = measurements->equal_range(kStatusIterationDid);
  return std::any_of(first, last, [this](const auto& entry) { return entry.second == this; });
}

// Collects the targets and their serials first, then records them in the outstanding table, then
// queues. When no client serves the id, it records nothing and returns 0. The read view stays held
// until the function returns, including while queueing. For example, three clients registered for
// 0x0379 each get a copy, and the function returns 3.
std::size_t forwardMeasurementRequest(ServiceRegistry& registry, const dm::MeasurementPlatformToIotMsg& msg) {
  const std::uint64_t did = msg.measurement_req().did();
  const auto measurements = registry.measurements.read();
  const auto [first, last] = measurements->equal_range(did);
  std::vector<MeasurementClient*> targets;
  std::vector<std::uint64_t> serials;
  for (auto it = first; it != last; ++it) {
    targets.push_back(it->second);
    serials.push_back(it->second->serial());
  }
  if (targets.empty()) {
    return 0;
  }
  // Recorded before anything is queued, so that no answer can come first.
  registry.outstandingMeasurements.recordAskedClients(msg.measurement_req().unique_request_id(), serials);
  for (MeasurementClient* client : targets) {
    // queueMessage takes its argument by value, so each client gets its own copy of the shared
    // message.
    client->queueMessage(msg);
  }
  return targets.size();
}

}  // namespace iotclients
