/*
 * Keeps one client of the DiagnosticDataDistribution service, answers adaptation requests from it
 * and announces changes of its data. Connect starts an ara::com search, and each availability
 * callback drops the proxy or builds a new one that subscribes to dataValuesHash. Hash
 * notifications and the finding itself go out through the registered callback, and loss of the
 * service sets KORU_DSA_SERVICE_NOT_FOUND in the error registry. All runtime callbacks reach the
 * shared Core only through weak pointers and take its mutex. Before they act, they check `closed`,
 * the current search handle or the proxy generation, so a late callback from a dropped search or
 * proxy does nothing.
 */
#include "routinegate/autosar/dsa_handler/dsa_handler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include <wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h>

#include "routinegate/core/logging/component_logger.h"

namespace dsa_handler {
namespace {

namespace dsa = wim::services::diagnosticdatadistribution;
using Proxy = dsa::proxy::DiagnosticDataDistributionProxy;

// Only used for the debug log of subscription changes. A value outside the three known states
// gives "unknown".
std::string_view subscriptionStateName(ara::com::SubscriptionState state) {
  switch (state) {
    case ara::com::SubscriptionState::kSubscribed:
      return "kSubscribed";
    case ara::com::SubscriptionState::kNotSubscribed:
      return "kNotSubscribed";
    case ara::com::SubscriptionState::kSubscriptionPending:
      return "kSubscriptionPending";
  }
  return "unknown";
}

// Builds a response that carries only a failure status for the request id, with no data values.
std::shared_ptr<internaldiagtypes::AdaptationResponse> failure(std::uint64_t id, int status) {
  return std::make_shared<internaldiagtypes::AdaptationResponse>(id, status);
}

}  // namespace

// Held by a shared_ptr so that callbacks can keep weak_ptrs to it. enable_shared_from_this lets
// onAvailability create those weak pointers for the proxy's handlers.
struct DsaHandler::Core : std::enable_shared_from_this<Core> {
  explicit Core(state_manager::IErrorStateHandler& errorHandler) : log("PlatfConn"), errors(errorHandler) {}

  void onAvailability(const ara::com::ServiceHandleContainer<Proxy::HandleType>& handles,
                      ara::com::FindServiceHandle search);
  void onDataValuesHash(std::uint64_t generation);
  void announceChange();
  void dropSearchAndProxy();

  logging::ComponentLogger log;
  state_manager::IErrorStateHandler& errors;
  // Atomic because setCallback stores it without taking the mutex. Null until a callback is set,
  // and announceChange then only logs an error.
  std::atomic<platform_connector::IPlatformConnectorCallback*> callback{nullptr};

  // Guards proxy, findHandle, proxyGeneration and closed. Each entry point that touches them takes
  // it first.
  std::mutex mutex;
  std::unique_ptr<Proxy> proxy;
  std::optional<ara::com::FindServiceHandle> findHandle;
  // Tells a notification of a dropped proxy from one of the current proxy.
  std::uint64_t proxyGeneration = 0;
  // Set only by the destructor. Once set, onAvailability and onDataValuesHash return at once.
  bool closed = false;
};

// Empty handles mean the service is gone: any proxy is dropped, its generation retired and the
// not-found error set. Non-empty handles replace any proxy with a new one built from the first
// handle. That proxy is subscribed, and the find is announced as a change.
void DsaHandler::Core::onAvailability(const ara::com::ServiceHandleContainer<Proxy::HandleType>& handles,
                                      ara::com::FindServiceHandle search) {
  std::lock_guard lock(mutex);
  // A search that has been stopped has nothing more to say: it must not
  // bring a proxy back after Disconnect.
  if (closed || !findHandle || !(*findHandle == search)) {
    return;
  }
  if (handles.empty()) {
    log->debug("Got empty Service Handler");
    if (proxy) {
      log->warn("Lost DSA Service!");
      proxy.reset();
      // Receive handlers of the dropped proxy still carry the old generation and are ignored from
      // now on.
      ++proxyGeneration;
    } else {
      log->debug("Service still not there - ignoring");
    }
    errors.setError(state_manager::KORU_DSA_SERVICE_NOT_FOUND);
    return;
  }

  log->info("Found DSA Service");
  if (proxy) {
    // The old proxy is destroyed when it is overwritten below; its notifications are then filtered
    // by the new generation.
    log->warn("Got Service Handler, but found it already - resetting");
  }
  for (const auto& handle : handles) {
    log->debug("SOME/IP service {} available", handle.GetInstanceId().ToString());
  }
  errors.clearError(state_manager::KORU_DSA_SERVICE_NOT_FOUND);

  // Only the first handle is used, even if several instances are offered.
  proxy = std::make_unique<Proxy>(handles.front());
  // Each proxy gets its own generation, which its receive handler captures. Example: a proxy made
  // at generation 3 sends a notification after the service was lost (generation 4), so
  // onDataValuesHash ignores it.
  const std::uint64_t generation = ++proxyGeneration;
  std::weak_ptr<Core> weak = weak_from_this();
  proxy->dataValuesHash.SetReceiveHandler([weak, generation] {
    if (auto core = weak.lock()) {
      core->onDataValuesHash(generation);
    }
  });
  proxy->dataValuesHash.SetSubscriptionStateChangeHandler([weak](ara::com::SubscriptionState state) {
    if (auto core = weak.lock()) {
      core->log->debug("dataValuesHash subscription state = {}", subscriptionStateName(state));
    }
  });
  // Keeps at most the newest sample in the cache, so only the latest hash vector is looked at.
  proxy->dataValuesHash.Subscribe(ara::com::EventCacheUpdatePolicy::kLastN, 1);
  // The modules re-read their adaptation values from the newly found service.
  announceChange();
}

// Update pulls new samples into the cache. An empty cache or an empty newest hash vector is not
// treated as a change.
void DsaHandler::Core::onDataValuesHash(std::uint64_t generation) {
  std::lock_guard lock(mutex);
  if (closed || !proxy || generation != proxyGeneration) {
    return;
  }
  proxy->dataValuesHash.Update();
  const auto& samples = proxy->dataValuesHash.GetCachedSamples();
  if (samples.empty() || samples.back()->empty()) {
    log->debug("Empty hashVector received - ignoring");
    return;
  }
  announceChange();
}

// Both callers hold the mutex while this runs, so the callback is called under it.
void DsaHandler::Core::announceChange() {
  platform_connector::IPlatformConnectorCallback* target = callback.load();
  if (target == nullptr) {
    log->error("No callback for changeIndication registered");
    return;
  }
  log->debug("Send ChangeAdaptationIndication to all Clients");
  target->SendAdaptationChangeIndDebounced();
}

// The caller must hold the mutex. The subscription ends before the search stops. The generation
// moves on only if a proxy existed, so no notification of that proxy counts again.
void DsaHandler::Core::dropSearchAndProxy() {
  if (proxy) {
    log->info("Unsubscribing from DSA Service");
    proxy->dataValuesHash.Unsubscribe();
  }
  if (findHandle) {
    log->info("Stop finding DSA Service");
    Proxy::StopFindService(*findHandle);
  }
  if (proxy) {
    ++proxyGeneration;
  }
  proxy.reset();
  findHandle.reset();
}

// component_ is declared first, so it is built before core_ and destroyed after it.
DsaHandler::DsaHandler(state_manager::IErrorStateHandler& errors)
    : component_(std::make_unique<ac::com::runtime::Component_singleton>("", false)),
      core_(std::make_shared<Core>(errors)) {}

// Holding the mutex means that any callback already running finishes first, and any later one sees
// `closed`.
DsaHandler::~DsaHandler() {
  std::lock_guard lock(core_->mutex);
  core_->closed = true;
  core_->dropSearchAndProxy();
}

void DsaHandler::setCallback(platform_connector::IPlatformConnectorCallback* callback) {
  core_->callback.store(callback);
}

// A running search is stopped before a new one starts. Its handle is then overwritten, so
// availability calls of the old search fail the handle check in onAvailability.
void DsaHandler::Connect() {
  std::lock_guard lock(core_->mutex);
  core_->log->info("Start Find DSA Service");
  if (core_->findHandle) {
    Proxy::StopFindService(*core_->findHandle);
  }
  std::weak_ptr<Core> weak = core_;
  core_->findHandle = Proxy::StartFindService(
      [weak](ara::com::ServiceHandleContainer<Proxy::HandleType> handles, ara::com::FindServiceHandle search) {
        if (auto core = weak.lock()) {
          core->onAvailability(handles, search);
        }
      },
      ara::com::InstanceIdentifier::Any);
}

void DsaHandler::Disconnect() {
  std::lock_guard lock(core_->mutex);
  core_->dropSearchAndProxy();
}

// The request is only borrowed through the weak pointer, and an expired one is dropped without an
// answer. The mutex is held for the whole call, including the wait below, so adaptation requests
// are served one after the other and availability changes wait for them.
void DsaHandler::requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> weakRequest) {
  Core& core = *core_;
  auto request = weakRequest.lock();
  if (!request) {
    core.log->info("Adaptation Request is not valid anymore - ignoring");
    return;
  }
  core.log->info("Adaptation Request is still valid - answering");

  std::lock_guard lock(core.mutex);
  if (!core.proxy) {
    core.log->warn("No DSA service currently available - sending NOT_READY response");
    request->setResponse(failure(request->id, internaldiagtypes::NOT_READY));
    return;
  }

  dsa::DiagnosticDataDistribution::Output output;
  try {
    auto future = core.proxy->getDiagnosticDataValues(0, dsa::DT_ListOfIds{request->id});
    // The deadline is wall-clock time; the wait itself runs on the steady
    // clock for at most the time that is left.
    const std::int64_t remaining =
        std::clamp<std::int64_t>(request->getDeadline() - internaldiagtypes::systemNowNs(), 0,
                                 internaldiagtypes::kMaxWaitNs);
    // On a timeout no response is set: the request runs to its own deadline.
    if (future.wait_for(std::chrono::nanoseconds(remaining)) != std::future_status::ready) {
      core.log->warn("Platform adaptation result was not okay: timed out");
      return;
    }
    core.log->debug("Got response from platform");
    output = future.get();
  } catch (const std::exception& e) {
    // The service vanished under the call or failed it: one answer, FAILED.
    core.log->warn("Platform adaptation call failed: {}", e.what());
    request->setResponse(failure(request->id, internaldiagtypes::FAILED));
    return;
  }

  // DIAG_RESULT_OK hands over the values. INIT_NOT_READY maps to NOT_READY and WRONG_PARAMETER to
  // NOT_AVAILABLE. ERROR_GENERAL and any other result fall through to the FAILED answer below.
  switch (output.result) {
    case dsa::DIAG_RESULT_OK:
      core.log->debug("Platform adaptation result was okay: DIAG_RESULT_OK");
      request->setResponse(
          std::make_shared<internaldiagtypes::AdaptationResponse>(request->id, std::move(output.dataValues)));
      return;
    case dsa::DIAG_RESULT_ERROR_INIT_NOT_READY:
      core.log->warn("Platform adaptation result was not okay: DIAG_RESULT_ERROR_INIT_NOT_READY");
      request->setResponse(failure(request->id, internaldiagtypes::NOT_READY));
      return;
    case dsa::DIAG_RESULT_WRONG_PARAMETER:
      core.log->error("Platform adaptation result was not okay: DIAG_RESULT_WRONG_PARAMETER");
      request->setResponse(failure(request->id, internaldiagtypes::NOT_AVAILABLE));
      return;
    case dsa::DIAG_RESULT_ERROR_GENERAL:
      core.log->error("Platform adaptation result was not okay: DIAG_RESULT_ERROR_GENERAL");
      break;
    default:
      break;
  }
  request->setResponse(failure(request->id, internaldiagtypes::FAILED));
}

// The handler takes the registry by reference, so the registry must outlive it.
std::unique_ptr<IDsaHandler> getDsaHandlerComponent(state_manager::IErrorStateHandler& errors) {
  return std::make_unique<DsaHandler>(errors);
}

}  // namespace dsa_handler
