/*
 * Keeps StartKeeper registered with the platform health manager over a bidirectional gRPC stream,
 * answers its kON and kOFF requests and heartbeat checks, and connects or disconnects a VC client
 * and a VI client to match. The constructor attaches itself to both clients and starts a thread
 * that launches the liveness worker; a successful registration connects the VC client and starts
 * the URL worker, which runs the VI client until it reports done. Every stream write goes through
 * writeLocked under writeM_, and switchM_ orders kON against stop so that a kON cannot undo a
 * shutdown. Both workers run only while switchedOn holds and the token source is not cancelled;
 * wakeWorkers cuts their waits short, and the destructor stops everything and joins each thread.
 */
#include "startkeeper/health_client/corvane_health_connector_client.h"

#include <climits>
#include <future>
#include <utility>

#include "common/process/ready_notifier.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/monotonic_clock.h"
#include "startkeeper/shared/sk_log.h"

namespace jux::automotive::host {
namespace {

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using kx_corVane::HealthState;

constexpr int kKoff = HealthMessages::V1::KOFF;
constexpr int kKon = HealthMessages::V1::KON;

// Prepares the asynchronous bidirectional health stream on the given context and queue without
// starting it.
std::unique_ptr<grpc::ClientAsyncReaderWriter<ClientHealthMessage, PlatformHealthMessage>> prepareStream(
    HealthServices::V1::HealthService::Stub& stub, grpc::ClientContext* context, grpc::CompletionQueue* queue) {
  return stub.PrepareAsyncRegisterForHealthMessagesStream(context, queue);
}

}  // namespace

CorvaneHealthConnectorClient::CorvaneHealthConnectorClient(
    std::unique_ptr<grpc_client_core::IGrpcClient>& grpcClient, std::shared_ptr<kx_corVane::ICorvaneVCClient> vcClient,
    std::unique_ptr<kx_corVane::ICorvaneVIConnectorClient> viClient, const std::string& clientName,
    const grpc_client_core::ClientConfig& config, std::shared_ptr<CancellationTokenSource> tokenSource,
    HealthClientTiming timing)
    : HealthStreamBase(grpc_client_user::BidirectionalStreaming, *grpcClient, clientName, 0, config),
      timing_(timing),
      tokenSource_(std::move(tokenSource)),
      vcClient_(std::move(vcClient)),
      viClient_(std::move(viClient)),
      livenessToken_(tokenSource_->GetToken()),
      urlToken_(tokenSource_->GetToken()) {
  // Both clients get this object; update() below handles their VcConnected and ViSessionStarted
  // events.
  vcClient_->attach(this);
  viClient_->attach(this);
  // The liveness worker is launched from its own thread, so the constructor returns at once; a
  // stop or cancellation before the thread runs skips doWork.
  startupThread_ = std::thread([this] {
    if (!stopping_ && !tokenSource_->isCancelled()) doWork();
  });
}

CorvaneHealthConnectorClient::~CorvaneHealthConnectorClient() {
  // Clearing these first makes switchedOn false, so every worker woken next leaves its loop.
  stopping_ = true;
  running_ = false;
  wakeWorkers();
  // A shutdown answer still waiting for a stalled stream ends with the
  // machine's cancellation; the user-code thread may wait for its lock.
  cancel();
  // Joined after cancel(), which is what ends a shutdown answer stuck on a stalled stream.
  if (shutdownAnswer_.joinable()) shutdownAnswer_.join();
  cancelAndWait();
  // The startup thread is joined before livenessWorker_ because doWork may still be assigning that
  // thread.
  if (startupThread_.joinable()) startupThread_.join();
  if (livenessWorker_.joinable()) livenessWorker_.join();
  if (urlWorker_.joinable()) urlWorker_.join();
}

void CorvaneHealthConnectorClient::start() {
  // Stays inactive until a kON arrives.
  active_ = false;
  schedule();
}

void CorvaneHealthConnectorClient::startStream() { call(prepareStream); }

bool CorvaneHealthConnectorClient::initialize() {
  // The stream is prepared first, because registration writes on it; the result is whether the
  // registration was written.
  startStream();
  return registerToHealthManager();
}

void CorvaneHealthConnectorClient::clearMessages() {
  // Takes the same mutex as writeLocked, so clearing never falls between filling a message and
  // writing it.
  std::lock_guard lock(writeM_);
  HealthStreamBase::clearMessages();
}

// Fills the base's single request message and writes it under writeM_; when the lifecycle is not
// Running nothing is filled and false is returned.
bool CorvaneHealthConnectorClient::writeLocked(const std::function<void(ClientHealthMessage&)>& fill) {
  std::lock_guard lock(writeM_);
  if (lifecycle() != grpc_client_user::Running) return false;
  fill(request());
  return writeMessage();
}

bool CorvaneHealthConnectorClient::registerToHealthManager() {
  const bool written =
      writeLocked([this](ClientHealthMessage& message) { message.mutable_registration_req()->set_client_name(id()); });
  // On success the order is: mark the manager connected, notify readiness, connect the VC client,
  // then start the URL worker.
  if (written) {
    SK_LOG(info, "Connected StKp to EHC on endpoint(IP and port) %s", settings_.ehcAddress.c_str());
    ehcConnected_ = 1;
    const int status = edge_process::notifyReady();
    SK_LOG(info, "sd_notify triggered, status: %d", status);
    vcClient_->connect();
    startUrlWorker();
  } else {
    SK_LOG(warn, "Connection attempt of StKp to EHC on endpoint(IP and port) %s not succeeded",
           settings_.ehcAddress.c_str());
    // Through the framework's wait, so that shutdown does not wait it out.
    const auto sleep = [](double spin) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(spin));
      return false;
    };
    interruptibleExecuteAndWait(sleep, static_cast<double>(timing_.registrationRetryPause.count()), 100.0);
    // Kept at 0 after a failed attempt, so stop will not try to send its kOFF answer.
    ehcConnected_ = 0;
  }
  return written;
}

void CorvaneHealthConnectorClient::startUrlWorker() {
  // A worker that is still running keeps going for the new registration; one
  // that is about to end has found nothing left to do.
  if (urlWorkerRunning_) return;
  // A finished earlier thread must be joined, since assigning to a joinable std::thread calls
  // std::terminate.
  if (urlWorker_.joinable()) urlWorker_.join();
  urlWorkerRunning_ = true;
  urlWorker_ = std::thread([this] {
    urlLoop();
    urlWorkerRunning_ = false;
  });
}

bool CorvaneHealthConnectorClient::switchedOn() const {
  // HealthState is set to 1 by onKon and to 0 by onKoff and stop, so the workers run only between
  // a kON and the next kOFF or stop.
  return !stopping_ && running_ && HealthState::instance().get() == 1;
}

bool CorvaneHealthConnectorClient::workersMayRun() const { return switchedOn() && !tokenSource_->isCancelled(); }

// Callers leave their loop when this returns true.
bool CorvaneHealthConnectorClient::workerWait(CancellationToken& token, std::chrono::milliseconds limit) {
  // The wait looks at the cancellation itself, under the source's lock.
  return token.WaitForCancellationFor(limit, [this] { return !switchedOn(); });
}

void CorvaneHealthConnectorClient::wakeWorkers() {
  livenessToken_->Wake();
  urlToken_->Wake();
}

void CorvaneHealthConnectorClient::urlLoop() {
  while (workersMayRun() && !urlsDone_) {
    const auto began = std::chrono::steady_clock::now();
    // urlsDone_ persists, so a worker started by a later registration ends at once after a
    // completed run.
    urlsDone_ = viClient_->runClient();
    if (urlsDone_) break;
    // A pass whose session did not start returns at once; the next one
    // begins a whole spacing after it, not as fast as the CPU allows.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // With a spacing of 1000 ms, a pass that returns after 30 ms waits 970 ms; a pass that took
    // longer than the spacing is followed at once.
    if (elapsed < timing_.urlPassSpacing && workerWait(*urlToken_, timing_.urlPassSpacing - elapsed)) break;
  }
}

void CorvaneHealthConnectorClient::doWork() {
  // running_ is set before the thread starts, so its first workersMayRun check can pass.
  if (livenessWorker_.joinable()) livenessWorker_.join();
  running_ = true;
  livenessWorker_ = std::thread([this] { livenessLoop(); });
}

void CorvaneHealthConnectorClient::livenessLoop() {
  while (workersMayRun()) {
    SK_LOG(info, "CorvaneHealthConnectorClient: Running && Doing Work.");
    // Logs once per liveness period until it is woken or cancelled.
    if (workerWait(*livenessToken_, timing_.livenessPeriod)) break;
  }
}

bool CorvaneHealthConnectorClient::resume(bool&) {
  SK_LOG(trace, "StartKeeper HealthConnectorClient resume");
  bool received = false;
  // readMessage gives the stream's liveness, and received tells whether a message came with it.
  const bool alive = readMessage(received);
  // With no message there is nothing to dispatch; only the liveness goes back.
  if (!received) return alive;
  const PlatformHealthMessage& message = response();
  switch (message.msg_case()) {
    case PlatformHealthMessage::kStateChangeReq:
      onSignal(message.state_change_req().target_signal());
      break;
    case PlatformHealthMessage::kCheckHeartbeatReq:
      SK_LOG(info, "CorvaneHealthConnectorClient: Received Heartbeat request");
      SendHeartBeatResponse(message.check_heartbeat_req().unique_request_id());
      break;
    default:
      SK_LOG(warn, "CorvaneHealthConnectorClient: ignored unknown health connector message");
      break;
  }
  return alive;
}

void CorvaneHealthConnectorClient::onSignal(int signal) {
  if (signal == kKoff) {
    onKoff();
  } else if (signal == kKon) {
    onKon();
  } else if (signal == HealthMessages::V1::NOT_SPECIFIED || signal == INT_MIN || signal == INT_MAX) {
    SK_LOG(warn, "HealthConnectorClient: ignored unknown health connector signal");
  }
}

void CorvaneHealthConnectorClient::onKoff() {
  // exchange makes the KPI line appear only for the first kOFF.
  if (!koffSeen_.exchange(true)) SK_LOG(info, "KPI-0003 kOFF RECEIVED, %ld ms", kx_corVane::monotonicMilliseconds());
  if (stopping_) {
    // Shutdown has disconnected both clients already; only the answer is due.
    SK_LOG(info, "StartKeeper HealthConnectorClient: kOFF received while shutting down, nothing to do");
    SendResponseToHealthManager(kKoff);
    return;
  }
  SK_LOG(debug, "StartKeeper HealthConnectorClient: kOFF received in state %s",
         active_ ? "active" : "inactive, nothing to do");
  // Disconnects, answers, then sets HealthState to 0 before waking the workers, so each woken
  // worker finds switchedOn false and exits.
  active_ = false;
  vcClient_->disconnect();
  viClient_->disconnect();
  SendResponseToHealthManager(kKoff);
  HealthState::instance().set(0);
  wakeWorkers();
  SK_LOG(info, "In KOFF state, ready to Shutdown");
}

void CorvaneHealthConnectorClient::onKon() {
  // Logged only for the first kON.
  if (!konSeen_.exchange(true)) SK_LOG(info, "KPI-0001 kON Received, %ld ms", kx_corVane::monotonicMilliseconds());
  {
    // Shared with stop: either stop has already set stopping_ and this returns, or the reset below
    // finishes before stop cancels the source.
    std::lock_guard lock(switchM_);
    if (stopping_) {
      // Clearing the source now would lose the cancellation that ends the
      // program, and connecting would undo the shutdown's disconnects.
      SK_LOG(info, "StartKeeper HealthConnectorClient: kON received while shutting down, ignored");
      return;
    }
    // Clears an earlier cancellation so that workersMayRun can hold again.
    tokenSource_->reset();
  }
  SK_LOG(debug, "StartKeeper HealthConnectorClient: kON received in state %s",
         active_ ? "active, nothing to do" : "inactive");
  active_ = true;
  vcClient_->connect();
  // A pass of the URL worker that is running does the work.
  viClient_->tryRunClient();
  SendResponseToHealthManager(kKon);
  // Set last, after the answer, so the workers are switched on only once kON has been handled.
  HealthState::instance().set(1);
}

void CorvaneHealthConnectorClient::SendResponseToHealthManager(int signal) {
  const bool written = writeLocked([signal](ClientHealthMessage& message) {
    message.mutable_state_change_resp()->set_current_signal(static_cast<HealthMessages::V1::TargetSignal>(signal));
  });
  // ehcConnected_ follows each answer's outcome, and it decides whether stop sends its own kOFF
  // answer.
  if (written) {
    SK_LOG(info, "StartKeeper HealthConnectorClient Reponse sent successfully to EHC, EHC in Connected state");
    ehcConnected_ = 1;
  } else {
    SK_LOG(info, "StartKeeper HealthConnectorClient Failed to send response to EHC failed, EHC in Disconnected state");
    ehcConnected_ = 0;
  }
}

void CorvaneHealthConnectorClient::SendHeartBeatResponse(std::uint64_t uniqueRequestId) {
  const bool written = writeLocked([this, uniqueRequestId](ClientHealthMessage& message) {
    auto* answer = message.mutable_check_heartbeat_resp();
    // Answers under heartbeatName_, not id(), and leaves ehcConnected_ unchanged.
    answer->set_client_name(heartbeatName_);
    answer->set_unique_request_id(uniqueRequestId);
  });
  if (written) {
    SK_LOG(info, "Heartbeat reponse sent successfully to EHC, EHC in Connected state");
  } else {
    SK_LOG(error, "Failed to send response to EHC failed, EHC in Disconnected state");
  }
}

void CorvaneHealthConnectorClient::update(int event) {
  // eventM_ guards both flags and the KPI check that reads them.
  std::lock_guard lock(eventM_);
  if (event == kx_corVane::VcConnected) vcConnected_ = true;
  if (event == kx_corVane::ViSessionStarted) viSessionStarted_ = true;
  checkandPrintKPILogs();
}

void CorvaneHealthConnectorClient::checkandPrintKPILogs() {
  // Called by update, which holds eventM_.
  if (vcConnected_ && viSessionStarted_) {
    SK_LOG(info, "KPI-0003 All Ifcs Running %ld ms", kx_corVane::monotonicMilliseconds());
  }
}

void CorvaneHealthConnectorClient::stop() {
  SK_LOG(debug, "CorvaneHealthConnectorClient from the Startkeeper is shutting down");
  {
    // Under switchM_, so a concurrent onKon sees stopping_ or has already reset the source before
    // the Cancel below.
    std::lock_guard lock(switchM_);
    active_ = false;
    stopping_ = true;
  }
  vcClient_->disconnect();
  SK_LOG(info, "corVaneVCClient in Startkeeper: disconnected from VehicleConnector");
  viClient_->disconnect();
  SK_LOG(info, "corVaneVIClient in Startkeeper: disconnected from ViConnector");
  // A second stop finds the source cancelled and skips this.
  if (tokenSource_ && !tokenSource_->isCancelled()) {
    SK_LOG(info, "StartKeeper HealthConnectorClient: cancelling execution");
    tokenSource_->Cancel();
  }
  running_ = false;
  wakeWorkers();
  SK_LOG(info, "CorvaneHealthConnectorClient:Stop Finishing Shutdown");
  // Without a connected manager no kOFF answer is attempted.
  if (ehcConnected_ != 1) return;
  // Written on a thread of its own so that a stalled stream holds shutdown
  // for at most the limit; a second stop does not write again.
  std::call_once(shutdownAnswerOnce_, [this] {
    // Held in a shared_ptr so the writer thread keeps the promise alive after stop has stopped
    // waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    shutdownAnswer_ = std::thread([this, done] {
      try {
        SendResponseToHealthManager(kKoff);
      } catch (const std::exception& e) {
        SK_LOG(error, "StartKeeper HealthConnectorClient: KOFF answer at shutdown failed: %s", e.what());
      }
      done->set_value();
    });
    // After the limit, stop goes on without the answer; the writer thread is joined by the
    // destructor.
    if (answered.wait_for(timing_.shutdownAnswerLimit) != std::future_status::ready) {
      SK_LOG(error, "StartKeeper HealthConnectorClient: KOFF answer at shutdown not written within %ld ms",
             static_cast<long>(timing_.shutdownAnswerLimit.count()));
    }
  });
  // Sets HealthState to 0 so that switchedOn is false for any worker that checks it.
  HealthState::instance().set(0);
}

}  // namespace jux::automotive::host
