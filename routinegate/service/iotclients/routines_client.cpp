/*
 * Handles one module's routines stream. Registrations claim routine ids in the registry's map from
 * rid to a single owning client, once the platform confirms that the id is supported, and are
 * copied into owned_. Requests forwarded to the module are stored by rid in outstanding_ through
 * addOutstandingRequest. The module's Start, Stop and GetResult answers take them out again and
 * complete them with a RoutineResponse mapped to an internal status. A GetResult answer with no
 * waiting request is treated as an answer to the routine-status query and may set
 * registry_->routineActive.
 */
#include "routinegate/service/iotclients/routines_client.h"

#include <utility>

#include "routinegate/service/iotclients/listen_address.h"
#include "routinegate/service/iotclients/service_registry.h"

namespace iotclients {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::Result;
using internaldiagtypes::RoutineResponse;

namespace {

// The internal status of a module's result code; none for a code that has
// no internal counterpart.
std::optional<int> mapStartResult(int result) {
  // Any code that is not listed gives nullopt; onCommandResponse turns that into FAILED.
  switch (result) {
    case dm::StartRoutineResp::SUCCESS: return internaldiagtypes::VALID;
    case dm::StartRoutineResp::FAILED: return internaldiagtypes::FAILED;
    case dm::StartRoutineResp::ALREADY_STARTED: return internaldiagtypes::ALREADY_STARTED;
    case dm::StartRoutineResp::INVALID_DATA: return internaldiagtypes::INVALID_DATA;
    case dm::StartRoutineResp::NOT_SUPPORTED: return internaldiagtypes::NOT_SUPPORTED;
    default: return std::nullopt;
  }
}

std::optional<int> mapStopResult(int result) {
  switch (result) {
    case dm::StopRoutineResp::SUCCESS: return internaldiagtypes::VALID;
    case dm::StopRoutineResp::FAILED: return internaldiagtypes::FAILED;
    case dm::StopRoutineResp::NOT_SUPPORTED: return internaldiagtypes::NOT_SUPPORTED;
    case dm::StopRoutineResp::NOT_EXECUTED: return internaldiagtypes::NOT_EXECUTED;
    default: return std::nullopt;
  }
}

// NOT_SPECIFIED is not listed; onResultResponse handles it before calling this function.
std::optional<int> mapRoutineStatus(int status) {
  switch (status) {
    case dm::GetRoutineResultResp::ACTIVE: return internaldiagtypes::ACTIVE;
    case dm::GetRoutineResultResp::NOT_EXECUTED: return internaldiagtypes::NOT_EXECUTED;
    case dm::GetRoutineResultResp::ABORTED: return internaldiagtypes::ABORTED;
    case dm::GetRoutineResultResp::EXECUTION_STUCK: return internaldiagtypes::EXECUTION_STUCK;
    case dm::GetRoutineResultResp::FINISHED_CORRECTLY: return internaldiagtypes::FINISHED_CORRECTLY;
    case dm::GetRoutineResultResp::NOT_SUPPORTED: return internaldiagtypes::NOT_SUPPORTED;
    default: return std::nullopt;
  }
}

}  // namespace

RoutinesClient::RoutinesClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                               platform_connector::IPlatformConnector& platform, env_vars::IEnvVars& env)
    : IIotClient(context, std::move(registry)),
      queue_(context),
      platform_(platform),
      log_("IotConn"),
      peer_(context.getPeer()),
      env_(env) {}

// Removes every registry entry that points here; outstanding_ and owned_ go away with the object.
RoutinesClient::~RoutinesClient() {
  auto routines = registry_->routines.write();
  std::erase_if(*routines, [this](const auto& entry) {
    if (entry.second != this) return false;
    log_->info("Disconnecting Routines client {} from Routinegate on endpoint(IP and port) {}", peer_,
               listenAddress(env_));
    return true;
  });
  // Outstanding requests are dropped unanswered: their requesters time out.
}

Result RoutinesClient::onMessage(const dm::RoutinesIotToPlatformMsg& msg) {
  switch (msg.msg_case()) {
    case dm::RoutinesIotToPlatformMsg::kRegistrationReq:
      log_->info("Client {} sent {}", peer_, msg.registration_req().GetTypeName());
      registerRoutines(msg.registration_req());
      return Result::Proceed;
    case dm::RoutinesIotToPlatformMsg::kStartRoutineResp:
      log_->info("Client {} sent {} for did 0x{:X}", peer_, msg.start_routine_resp().GetTypeName(),
                 msg.start_routine_resp().rid());
      // Start and Stop answers share one path; the expected type is what tells them apart.
      onCommandResponse(msg.start_routine_resp().rid(), msg.start_routine_resp().result(), internaldiagtypes::Start);
      return Result::Proceed;
    case dm::RoutinesIotToPlatformMsg::kGetResultResp:
      log_->info("Client {} sent {}", peer_, msg.get_result_resp().GetTypeName());
      onResultResponse(msg.get_result_resp());
      return Result::Proceed;
    case dm::RoutinesIotToPlatformMsg::kStopRoutineResp:
      log_->info("Client {} sent {} for did 0x{:X}", peer_, msg.stop_routine_resp().GetTypeName(),
                 msg.stop_routine_resp().rid());
      onCommandResponse(msg.stop_routine_resp().rid(), msg.stop_routine_resp().result(), internaldiagtypes::Stop);
      return Result::Proceed;
    default:
      log_->warn("Client {} sent unknown message type - ignoring!", peer_);
      return Result::Idle;
  }
}

Result RoutinesClient::nextMessage(dm::RoutinesPlatformToIotMsg& out) {
  return queue_.pop(out) ? Result::Proceed : Result::Idle;
}

void RoutinesClient::queueMessage(dm::RoutinesPlatformToIotMsg msg) { queue_.push(std::move(msg)); }

// Keyed by rid alone, so only one request per routine can wait on this client; a newer request
// overwrites the older one, which can no longer be answered through this client.
void RoutinesClient::addOutstandingRequest(std::uint64_t rid, std::weak_ptr<internaldiagtypes::RoutineRequest> request) {
  std::lock_guard lock(outstandingMutex_);
  outstanding_[rid] = std::move(request);
}

void RoutinesClient::cancel() { context_.cancel(); }

void RoutinesClient::registerRoutines(const dm::RegisterRoutinesReq& req) {
  // An empty list gets a single INVALID_DATA answer that carries no rid.
  if (req.rids().empty()) {
    log_->warn("Client {} requested registration for invalid routine did NONE", peer_);
    dm::RoutinesPlatformToIotMsg answer;
    answer.mutable_registration_resp()->set_result(dm::RegisterRoutinesResp::INVALID_DATA);
    queueMessage(std::move(answer));
    log_->info("Responding to client {} routine registration with {}", peer_, "INVALID_DATA");
    return;
  }
  for (const std::uint64_t rid : req.rids()) {
    const auto result = registerRoutine(rid);
    dm::RoutinesPlatformToIotMsg answer;
    answer.mutable_registration_resp()->set_rid(rid);
    answer.mutable_registration_resp()->set_result(result);
    queueMessage(std::move(answer));
    log_->info("Responding to client {} routine registration with {}", peer_,
               dm::RegisterRoutinesResp::ResultCode_Name(result));
  }
}

// The platform support check comes before the registry's write view, so unsupported ids never take
// it. Unlike measurements, each rid has one owner only.
dm::RegisterRoutinesResp::ResultCode RoutinesClient::registerRoutine(std::uint64_t rid) {
  if (!platform_.isRoutineSupported(rid)) {
    log_->warn("Client {} requested registration for invalid routine did 0x{:X}", peer_, rid);
    return dm::RegisterRoutinesResp::UNKNOWN;
  }
  auto routines = registry_->routines.write();
  const auto it = routines->find(rid);
  if (it != routines->end()) {
    if (it->second == this) {
      log_->info("Client {} registered for routine did 0x{:X}, but was already registered", peer_, rid);
      return dm::RegisterRoutinesResp::SUCCESS;
    }
    log_->warn("Client {} tries to register for routine did 0x{:X}, but already in use", peer_, rid);
    return dm::RegisterRoutinesResp::ALREADY_USED;
  }
  // owned_ is filled while the registry's write view is still held, so the registry entry and
  // owned_ change together. outstandingMutex_ is taken inside the registry lock here, while
  // ownsRoutine takes only outstandingMutex_, which lets it run while the status query holds the
  // registry.
  routines->emplace(rid, this);
  {
    std::lock_guard ownedLock(outstandingMutex_);
    owned_.insert(rid);
  }
  log_->info("Connected Routines client {} to Routinegate for routine did 0x{:X} on endpoint(IP and port) {}", peer_,
             rid, listenAddress(env_));
  return dm::RegisterRoutinesResp::SUCCESS;
}

// Takes the entry out under the mutex, so each waiting request is handed out once and a second
// answer for the same rid finds nothing. The weak pointer is returned unlocked, so locking it
// happens outside the mutex.
std::optional<std::weak_ptr<internaldiagtypes::RoutineRequest>> RoutinesClient::extractOutstanding(std::uint64_t rid) {
  std::lock_guard lock(outstandingMutex_);
  const auto it = outstanding_.find(rid);
  if (it == outstanding_.end()) {
    return std::nullopt;
  }
  auto weak = std::move(it->second);
  outstanding_.erase(it);
  return weak;
}

// Returns null when nothing is waiting for rid or when the requester is gone; both cases are
// logged.
std::shared_ptr<internaldiagtypes::RoutineRequest> RoutinesClient::takeOutstanding(std::uint64_t rid) {
  auto weak = extractOutstanding(rid);
  if (!weak) {
    log_->warn("No request for Routine did 0x{:X} outstanding - ignoring ", rid);
    return nullptr;
  }
  return lockOutstanding(rid, *weak);
}

std::shared_ptr<internaldiagtypes::RoutineRequest> RoutinesClient::lockOutstanding(
    std::uint64_t rid, const std::weak_ptr<internaldiagtypes::RoutineRequest>& weak) {
  auto request = weak.lock();
  if (!request) {
    log_->warn("Internal request for Routine did 0x{:X} already expired - ignoring", rid);
  }
  return request;
}

// Example: a start_routine_resp with ALREADY_STARTED completes a waiting Start request with
// ALREADY_STARTED, while an unknown code such as 99 completes it with FAILED.
void RoutinesClient::onCommandResponse(std::uint64_t rid, int result, int expectedType) {
  const auto request = takeOutstanding(rid);
  if (!request) return;
  if (request->type != expectedType) {
    // The module answered another request than the one waiting: it stays
    // unanswered and runs into its deadline.
    log_->info("Type of Routine request id 0x{:X} does not match outstanding type - ignoring", rid);
    return;
  }
  const bool start = expectedType == internaldiagtypes::Start;
  std::optional<int> status;
  if (start) {
    log_->info("Status for Routine id 0x{:X}: {}", rid, dm::StartRoutineResp::ResultCode_Name(result));
    status = mapStartResult(result);
  } else {
    log_->info("Status for Routine Stop Resp id 0x{:X}: {}", rid, dm::StopRoutineResp::ResultCode_Name(result));
    status = mapStopResult(result);
  }
  if (!status) {
    log_->warn("Client {} send unknown {}, assuming FAILED", peer_, start ? "StartRoutineResp" : "StopRoutineResp");
  }
  request->setResponse(std::make_shared<RoutineResponse>(rid, status.value_or(internaldiagtypes::FAILED)));
}

void RoutinesClient::onResultResponse(const dm::GetRoutineResultResp& resp) {
  const auto weak = extractOutstanding(resp.rid());
  // With no waiting request for rid, the answer is taken as an answer to the routine-status query.
  if (!weak) {
    // An answer to the routine-status query, which records no request.
    log_->debug("Result Code = {} for Routine 0x{:X} saving it for Measurement 0x102", static_cast<int>(resp.status()),
                resp.rid());
    // Only the module that registered the routine may report it active.
    if (resp.status() == dm::GetRoutineResultResp::ACTIVE && ownsRoutine(resp.rid())) {
      // Only ever set to true here; this client never clears it.
      registry_->routineActive.store(true);
      log_->info("Client{} has an active Routine.", peer_);
    }
    return;
  }
  // A requester that has already expired gets nothing.
  const auto request = lockOutstanding(resp.rid(), *weak);
  if (!request) return;
  // NOT_SPECIFIED, an unknown status, or a request of another type all complete with FAILED, and
  // the payload is attached anyway. Unlike onCommandResponse, a type mismatch still answers the
  // request.
  int status = internaldiagtypes::FAILED;
  if (request->type == internaldiagtypes::RequestResults) {
    log_->info("Status for Routine id 0x{:X}: {}", resp.rid(),
               dm::GetRoutineResultResp::RoutineStatus_Name(resp.status()));
    if (resp.status() == dm::GetRoutineResultResp::NOT_SPECIFIED) {
      log_->warn("Client {} send NOT_SPECIFIED  StartRoutineResp,  should not be used!", peer_);
    } else if (const auto mapped = mapRoutineStatus(resp.status())) {
      status = *mapped;
    } else {
      log_->warn("Client {} send unknown StartRoutineResp, assuming FAILED", peer_);
    }
  } else {
    log_->info("Type of Routine request id 0x{:X} does not match outstanding type - ignoring", resp.rid());
  }
  const std::string& bytes = resp.payload();
  request->setResponse(std::make_shared<RoutineResponse>(resp.rid(), status,
                                                         internaldiagtypes::Bytes(bytes.begin(), bytes.end())));
}

// Reads owned_ under outstandingMutex_ alone, so the check never waits on the registry's lock.
bool RoutinesClient::ownsRoutine(std::uint64_t rid) {
  std::lock_guard lock(outstandingMutex_);
  return owned_.count(rid) != 0;
}

}  // namespace iotclients
