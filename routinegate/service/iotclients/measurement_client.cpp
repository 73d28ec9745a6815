#include "routinegate/service/iotclients/measurement_client.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "routinegate/service/grpc_server_core/grpc_server_exception.h"
#include "routinegate/service/iotclients/listen_address.h"
#include "routinegate/service/iotclients/status_iteration_collector.h"

namespace iotclients {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::Result;

namespace {

// Data id to the clients that registered it; several only for 0x0379.
struct MeasurementRegistry {
  std::shared_mutex mutex;
  std::multimap<std::uint64_t, MeasurementClient*> clients;
};

MeasurementRegistry& measurementRegistry() {
  static MeasurementRegistry* registry = new MeasurementRegistry;
  return *registry;
}

struct Outstanding {
  std::weak_ptr<internaldiagtypes::MeasurementRequest> request;
  std::uint64_t did = 0;
  std::vector<std::uint64_t> askedClients;  // serials of the clients it went to
};

struct OutstandingTable {
  std::mutex mutex;
  std::map<std::uint64_t, Outstanding> entries;

  // Entries of requests that nobody answered leave here once they expire.
  void sweep() {
    std::erase_if(entries, [](const auto& entry) { return entry.second.request.expired(); });
  }
};

OutstandingTable& outstandingTable() {
  static OutstandingTable* table = new OutstandingTable;
  return *table;
}

bool registeredFor(std::uint64_t did, const MeasurementClient* client) {
  MeasurementRegistry& registry = measurementRegistry();
  std::shared_lock lock(registry.mutex);
  const auto [first, last] = registry.clients.equal_range(did);
  return std::any_of(first, last, [client](const auto& entry) { return entry.second == client; });
}

}  // namespace

MeasurementClient::MeasurementClient(grpc_server_core::IUserContext& context, env_vars::IEnvVars& env)
    : IIotClient(context), queue_(context), log_("IotConn"), peer_(context.getPeer()), env_(env) {}

MeasurementClient::~MeasurementClient() {
  MeasurementRegistry& registry = measurementRegistry();
  std::unique_lock lock(registry.mutex);
  std::erase_if(registry.clients, [this](const auto& entry) {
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
      if (dids.empty()) {
        log_->warn("Received empty Measurement Registration from client: {} - byebye!", peer_);
        throw grpc_server_core::GrpcServerException(
            grpc::StatusCode::INVALID_ARGUMENT,
            std::string("RoutineGate aborted, because a required argument was not set") + " - fill dids!", "");
      }
      for (const std::uint64_t did : dids) {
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
  if (!queue_.pop(out)) {
    return Result::Idle;
  }
  log_->debug("Writing {} to stream  client {} ",
              out.msg_case() == dm::MeasurementPlatformToIotMsg::kMeasurementReq ? "kMeasurementReq"
                                                                                 : "kRegistrationResp",
              peer_);
  return Result::Proceed;
}

void MeasurementClient::queueMessage(dm::MeasurementPlatformToIotMsg msg) { queue_.push(std::move(msg)); }

void MeasurementClient::cancel() { context_.cancel(); }

dm::RegisterMeasurementsResp::ResultCode MeasurementClient::registerDid(std::uint64_t did) {
  MeasurementRegistry& registry = measurementRegistry();
  std::unique_lock lock(registry.mutex);
  const auto [first, last] = registry.clients.equal_range(did);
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
  registry.clients.emplace(did, this);
  log_->info("Connected Measurement client {} to Routinegate for measurement did 0x{:X} on endpoint(IP and port) {}",
             peer_, did, listenAddress(env_));
  return dm::RegisterMeasurementsResp::SUCCESS;
}

void MeasurementClient::onAnswer(const dm::GetMeasurementResp& resp) {
  if (resp.did() == kStatusIterationDid) {
    // Only modules that take part in the status iteration add to it.
    if (!registeredFor(kStatusIterationDid, this)) {
      log_->warn("Client {} is not registered for status iteration - ignoring its answer", peer_);
      return;
    }
    statusIterationCollector().append(resp.payload());
    return;
  }
  const std::string& bytes = resp.payload();
  setMeasurementResponse(resp.unique_request_id(),
                         std::make_shared<internaldiagtypes::MeasurementResponse>(
                             resp.did(), internaldiagtypes::Bytes(bytes.begin(), bytes.end())),
                         serial());
}

std::size_t forwardMeasurementRequest(const dm::MeasurementPlatformToIotMsg& msg) {
  const std::uint64_t did = msg.measurement_req().did();
  MeasurementRegistry& registry = measurementRegistry();
  std::shared_lock lock(registry.mutex);
  const auto [first, last] = registry.clients.equal_range(did);
  std::vector<MeasurementClient*> targets;
  for (auto it = first; it != last; ++it) targets.push_back(it->second);
  if (targets.empty()) {
    return 0;
  }
  {
    // Recorded before anything is queued, so that no answer can come first.
    OutstandingTable& table = outstandingTable();
    std::lock_guard tableLock(table.mutex);
    const auto entry = table.entries.find(msg.measurement_req().unique_request_id());
    if (entry != table.entries.end()) {
      for (const MeasurementClient* client : targets) entry->second.askedClients.push_back(client->serial());
    }
  }
  for (MeasurementClient* client : targets) {
    client->queueMessage(msg);
  }
  return targets.size();
}

bool addOutstandingMeasurement(std::uint64_t number, std::weak_ptr<internaldiagtypes::MeasurementRequest> request) {
  const auto locked = request.lock();
  OutstandingTable& table = outstandingTable();
  std::lock_guard lock(table.mutex);
  table.sweep();
  if (table.entries.count(number) != 0) {
    logging::ComponentLogger("IotConn")->error("Failed to add Measurement request to outstanding requests");
    return false;
  }
  table.entries.emplace(number, Outstanding{std::move(request), locked ? locked->id : 0, {}});
  return true;
}

void setMeasurementResponse(std::uint64_t number, std::shared_ptr<internaldiagtypes::MeasurementResponse> response,
                            std::optional<std::uint64_t> answeredBy) {
  logging::ComponentLogger log("IotConn");
  OutstandingTable& table = outstandingTable();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(number);
  if (it == table.entries.end()) {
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
      try {
        request->setResponse(response);
      } catch (const std::future_error&) {
        log->warn("Internal Request already answered - ignoring");
      }
    } else {
      log->warn("Internal Request already expired - ignoring");
    }
    table.entries.erase(it);
  }
  table.sweep();
}

std::size_t outstandingMeasurementCount() {
  OutstandingTable& table = outstandingTable();
  std::lock_guard lock(table.mutex);
  return table.entries.size();
}

}  // namespace iotclients
