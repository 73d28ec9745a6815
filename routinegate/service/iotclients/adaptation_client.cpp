/*
 * Handles a module's adaptation stream. Each requested data id is either refused locally or asked
 * of the platform, and each answer is turned into a GetAdaptationResp on the client's outgoing
 * queue, which nextMessage drains. The client joins the registry's adaptation list when built and
 * leaves it when destroyed, so notifyAdaptationClients can queue a change indication on each live
 * client. cancel only cancels the call context; onMessage notices this after a platform answer and
 * closes the call.
 */
#include "routinegate/service/iotclients/adaptation_client.h"

#include <memory>
#include <utility>

#include "routinegate/service/grpc_server_core/grpc_server_exception.h"
#include "routinegate/service/iotclients/listen_address.h"
#include "routinegate/service/iotclients/service_registry.h"

namespace iotclients {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::Result;

namespace {

// FAILED, and any status not listed, maps to FAILED.
dm::GetAdaptationResp::ResultCode adaptationResult(int status) {
  switch (status) {
    case internaldiagtypes::VALID: return dm::GetAdaptationResp::SUCCESS;
    case internaldiagtypes::NOT_AVAILABLE: return dm::GetAdaptationResp::UNKNOWN;
    case internaldiagtypes::NOT_READY: return dm::GetAdaptationResp::NOT_READY;
    case internaldiagtypes::NOT_ALLOWED: return dm::GetAdaptationResp::NOT_ALLOWED;
    case internaldiagtypes::INVALID_DATA: return dm::GetAdaptationResp::INVALID_DATA;
    default: return dm::GetAdaptationResp::FAILED;
  }
}

}  // namespace

AdaptationClient::AdaptationClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                                   platform_connector::IPlatformConnector& platform, env_vars::IEnvVars& env)
    : IIotClient(context, std::move(registry)),
      log_("IotConn"),
      peer_(context.getPeer()),
      queue_(context),
      platform_(platform),
      env_(env) {
  log_->info("Connected Adaptation client {} to Routinegate on endpoint(IP and port) {}", peer_, listenAddress(env_));
  // Entered last, fully built: notifications may reach it from now on.
  registry_->adaptationClients.add(this);
}

AdaptationClient::~AdaptationClient() {
  // Left first, before anything of it is torn down.
  registry_->adaptationClients.remove(this);
  log_->info("Disconnecting Adaptation client {} from Routinegate on endpoint(IP and port) {}", peer_,
             listenAddress(env_));
}

Result AdaptationClient::onMessage(const dm::GetAdaptationReq& req) {
  if (req.dids().empty()) {
    log_->warn("client {} requested empty dids - byebye", peer_);
    // The exception ends the call with INVALID_ARGUMENT. The two strings join into the exact
    // message the tests compare.
    throw grpc_server_core::GrpcServerException(
        grpc::StatusCode::INVALID_ARGUMENT,
        std::string("RoutineGate aborted, because a required argument was not set") + " - fill dids!", "");
  }
  for (const std::uint64_t did : req.dids()) {
    log_->debug("Client {} requested adaptation did: 0x{:X}", peer_, did);
    auto request = std::make_shared<internaldiagtypes::AdaptationRequest>(did);
    std::shared_ptr<internaldiagtypes::AdaptationResponse> answer;
    // Ids above 0xFFFF, such as 0x10000, get a locally built INVALID_DATA answer and never reach
    // the platform; 0xFFFF itself is still asked.
    if (did > 0xFFFF) {
      answer = std::make_shared<internaldiagtypes::AdaptationResponse>(did, internaldiagtypes::INVALID_DATA);
    } else {
      platform_.requestAdaptation(request);
      // Blocks this call until the platform answers or the wait ends. Ids are handled one after
      // another, so a request for n ids can hold the call for about n waits.
      answer = request->waitForResponse();
    }
    // Checked after each answer. Messages already queued for earlier ids stay in the queue, and
    // the remaining ids are skipped.
    if (context_.isCancelled()) {
      log_->warn("Client {} cancelled Adaptation Request", peer_);
      return Result::Close;
    }
    const auto result = adaptationResult(answer->status);
    dm::AdaptationMsg msg;
    auto* resp = msg.mutable_get_adaptation_resp();
    // The id written back is taken from the answer, not from the request.
    resp->set_did(answer->id);
    resp->set_result(result);
    if (answer->status == internaldiagtypes::VALID) {
      resp->set_payload(std::string(answer->payload.begin(), answer->payload.end()));
    }
    log_->info("Sending Adaptation response for to client {} - {} - did: 0x{:X}", peer_,
               dm::GetAdaptationResp::ResultCode_Name(result), answer->id);
    queueMessage(std::move(msg));
  }
  return Result::Proceed;
}

Result AdaptationClient::nextMessage(dm::AdaptationMsg& out) {
  // An empty queue gives Idle rather than an error, so the caller keeps the stream open.
  return queue_.pop(out) ? Result::Proceed : Result::Idle;
}

void AdaptationClient::queueMessage(dm::AdaptationMsg msg) { queue_.push(std::move(msg)); }

void AdaptationClient::sendChangedAdaptationInd() {
  dm::AdaptationMsg msg;
  msg.mutable_changed_adaptation_ind();
  queueMessage(std::move(msg));
}

void AdaptationClient::cancel() { context_.cancel(); }

std::size_t notifyAdaptationClients(ServiceRegistry& registry) {
  // The callback runs under the list's shared lock, and the count returned is the size of the list
  // at the end of that walk.
  return registry.adaptationClients.forEach([](AdaptationClient& client) { client.sendChangedAdaptationInd(); });
}

}  // namespace iotclients
