// startkeeper's client of the outside health connector: registers the
// program over one bidirectional stream, tells the service manager that it is
// ready, drives the two connection clients on KON and KOFF, answers every
// heartbeat and is the program's shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/service_client/grpc_client_core/client_config.h"
#include "common/service_client/grpc_client_core/i_grpc_client.h"
#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"
#include "health_services.grpc.pb.h"
#include "startkeeper/shared/cancellation_token.h"
#include "startkeeper/shared/cancellation_token_source.h"
#include "startkeeper/shared/manager_observer.h"
#include "startkeeper/shared/start_keep_config.h"
#include "startkeeper/vc_client/i_corvane_vc_client.h"
#include "startkeeper/vi_client/i_corvane_vi_connector_client.h"

namespace jux::automotive::host {

// The waits of the health client; tests shorten them.
struct HealthClientTiming {
  // After a registration that could not be written.
  std::chrono::milliseconds registrationRetryPause{std::chrono::seconds(5)};
  std::chrono::milliseconds livenessPeriod{std::chrono::seconds(1)};
  // Least time from the start of one URL pass to the start of the next.
  std::chrono::milliseconds urlPassSpacing{std::chrono::seconds(5)};
  // How long shutdown waits for its KOFF answer.
  std::chrono::milliseconds shutdownAnswerLimit{std::chrono::seconds(1)};
};

using HealthStreamBase =
    grpc_client_user::UserCodeStateMachineBase<HealthServices::V1::HealthService,
                                               HealthMessages::V1::ClientHealthMessage,
                                               HealthMessages::V1::PlatformHealthMessage, double, std::milli>;

class CorvaneHealthConnectorClient : public HealthStreamBase, public kx_corVane::IManagerObserver {
 public:
  // The gRPC client stays the caller's and must outlive this object.
  CorvaneHealthConnectorClient(std::unique_ptr<grpc_client_core::IGrpcClient>& grpcClient,
                               std::shared_ptr<kx_corVane::ICorvaneVCClient> vcClient,
                               std::unique_ptr<kx_corVane::ICorvaneVIConnectorClient> viClient,
                               const std::string& clientName, const grpc_client_core::ClientConfig& config,
                               std::shared_ptr<CancellationTokenSource> tokenSource,
                               HealthClientTiming timing = HealthClientTiming{});
  ~CorvaneHealthConnectorClient() override;
  CorvaneHealthConnectorClient(const CorvaneHealthConnectorClient&) = delete;
  CorvaneHealthConnectorClient& operator=(const CorvaneHealthConnectorClient&) = delete;

  void setSettings(const kx_corVane::startKeepConfig& settings) { settings_ = settings; }
  // Hands the client to the gRPC client's user-code thread; once.
  void start();

  bool initialize() override;
  bool resume(bool& stopRequested) override;
  void clearMessages() override;

  void checkandPrintKPILogs() override;
  virtual void startStream();
  void update(int event) override;

  bool registerToHealthManager();
  void SendResponseToHealthManager(int signal);
  void SendHeartBeatResponse(std::uint64_t uniqueRequestId);
  void doWork();
  // The program's shutdown; any thread, also more than once.
  void stop();
  bool isStopping() const { return stopping_; }

 private:
  void onKoff();
  void onKon();
  void onSignal(int signal);
  // Fills the outgoing message and writes it, under writeM_; false also when
  // the machine is not running.
  bool writeLocked(const std::function<void(HealthMessages::V1::ClientHealthMessage&)>& fill);
  void startUrlWorker();
  void livenessLoop();
  void urlLoop();
  // A worker's wait; true when it ended because the program is stopping,
  // switched off or cancelled.
  bool workerWait(CancellationToken& token, std::chrono::milliseconds limit);
  bool workersMayRun() const;
  // workersMayRun without the cancellation.
  bool switchedOn() const;
  void wakeWorkers();

  const HealthClientTiming timing_;
  std::shared_ptr<CancellationTokenSource> tokenSource_;
  std::shared_ptr<kx_corVane::ICorvaneVCClient> vcClient_;
  std::unique_ptr<kx_corVane::ICorvaneVIConnectorClient> viClient_;
  std::shared_ptr<CancellationToken> livenessToken_;
  std::shared_ptr<CancellationToken> urlToken_;

  std::atomic<bool> active_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> urlsDone_{false};
  std::atomic<int> ehcConnected_{0};
  // Written only on the user-code thread before any worker reads it.
  const std::string heartbeatName_;
  kx_corVane::startKeepConfig settings_;
  // The timing lines written once (one client per process).
  std::atomic<bool> konSeen_{false};
  std::atomic<bool> koffSeen_{false};

  // Taken by stop before it sets stopping_, and by KON around its test of
  // stopping_ and its reset of the source: a KON cannot undo the
  // cancellation that ends the program.
  std::mutex switchM_;

  // The outgoing message is filled and written by one thread at a time.
  std::mutex writeM_;

  std::mutex eventM_;
  bool vcConnected_ = false;  // guarded by eventM_
  bool viSessionStarted_ = false;  // guarded by eventM_

  // The URL worker's handle is touched only on the user-code thread and in
  // the destructor.
  std::atomic<bool> urlWorkerRunning_{false};
  std::thread startupThread_;
  std::thread livenessWorker_;
  std::thread urlWorker_;
  // Writes stop's KOFF answer, so that stop waits for it only for a bound.
  std::thread shutdownAnswer_;
  std::once_flag shutdownAnswerOnce_;
};

}  // namespace jux::automotive::host
