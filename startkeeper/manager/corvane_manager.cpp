#include "startkeeper/manager/corvane_manager.h"

#include "common/service_client/grpc_client_core/grpc_client.h"
#include "startkeeper/health_client/corvane_health_connector_client.h"
#include "startkeeper/manager/log_filter.h"
#include "startkeeper/shared/cancellation_token.h"
#include "startkeeper/shared/exit_callback.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/monotonic_clock.h"
#include "startkeeper/shared/sk_log.h"
#include "startkeeper/vc_client/corvane_vc_client.h"
#include "startkeeper/vi_client/corvane_vi_connector_client.h"

namespace kx_corVane {

CorvaneManager::~CorvaneManager() {
  vcClient_.reset();
  viClient_.reset();
}

grpc_client_core::ClientConfig CorvaneManager::healthClientConfig() {
  grpc_client_core::ClientConfig config;
  config.numberOfGrpcThreads = 1;
  config.numberOfCompletionQueues = 1;
  config.completionQueueWait = 200;
  config.numberOfUserCodeThreads = 1;
  config.userCodeQueueWait = 200;
  config.deadlockWarningWait = 750;
  config.deadlockWarningSpin = 750;
  config.readMessageWait = 75;
  config.readMessageSpin = 75;
  config.writeMessageWait = 1000;
  config.writeMessageSpin = 200;
  config.reconnectWait = 1000;
  config.reconnectSpin = 200;
  config.maxSendMessageLength = 1572864;
  config.maxReceiveMessageLength = 1572864;
  config.enableRetries = false;
  config.keepaliveTimeMs = 10000;
  config.keepaliveTimeoutMs = 1000;
  config.keepalivePermitWithoutCalls = true;
  config.maxPingStrikes = 5;
  config.maxPingsWithoutData = 0;
  config.initialReconnectBackoffMs = 1000;
  config.minReconnectBackoffMs = 1000;
  config.maxReconnectBackoffMs = 1000;
  return config;
}

bool CorvaneManager::start(const startKeepConfig& settings, std::shared_ptr<CancellationTokenSource> source) {
  vcClient_ = makeCorvaneVCClient(settings);
  vinHandler_ = std::make_unique<VinTopicHandler>();
  privacyHandler_ = std::make_unique<PrivacyTopicHandler>();
  vcClient_->registerTopicHandler(settings.vinTopic, vinHandler_.get());
  vcClient_->registerTopicHandler(settings.privacyTopic, privacyHandler_.get());
  viClient_ = std::make_unique<CorvaneVIConnectorClient>(settings, vcClient_, source);
  viClient_->attach(this);
  vcClient_->attach(this);
  // Both clients told of their initialisation while being built, before
  // anyone listened.
  update(VcClientInitialised);
  update(ViClientInitialised);

  const grpc_client_core::ClientConfig config = healthClientConfig();
  std::unique_ptr<grpc_client_core::IGrpcClient> grpcClient =
      grpc_client_core::makeGrpcClient(settings.ehcAddress, config, StartkeeperGrpcClient_logger::LogFilter());
  auto healthClient = std::make_unique<jux::automotive::host::CorvaneHealthConnectorClient>(
      grpcClient, vcClient_, std::move(viClient_), kRegistrationName, config, source);
  setExitCallback([client = healthClient.get()] { client->stop(); });
  healthClient->setSettings(settings);
  healthClient->start();
  SK_LOG(info, "KPI-0002 Application StartKeeper Boot Completed, %ld ms", monotonicMilliseconds());

  {
    auto token = source->GetToken();
    token->WaitForCancellation();
  }
  SK_LOG(info, "The StartKeeper corvaneManager process has stopped.");
  // Waits for a stop that is still running in the health client before it is
  // destroyed; a later signal finds no callback.
  setExitCallback({});
  // A signal cancels the source before it runs the callback, so the callback
  // may have been cleared before it ran: the shutdown is then done here.
  if (!healthClient->isStopping()) healthClient->stop();
  healthClient.reset();
  grpcClient.reset();
  return true;
}

void CorvaneManager::update(int event) {
  if (event == VcClientInitialised) vcClientInitialised_ = true;
  if (event == ViClientInitialised) viClientInitialised_ = true;
  checkandPrintKPILogs();
}

void CorvaneManager::checkandPrintKPILogs() {
  if (vcClientInitialised_ && viClientInitialised_) {
    SK_LOG(info, "KPI-0003 Ifc Init End %ld ms", monotonicMilliseconds());
  }
}

}  // namespace kx_corVane
