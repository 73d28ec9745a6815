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
  // The framework's defaults are startkeeper's values (1, 1, 200, 1, 200, 750,
  // 750, 75, 75, 1000, 200, 1000, 200; 1572864-byte messages; no retries;
  // keep-alive 10000/1000 ms, permitted without calls, 5 strikes, 0 pings
  // without data; reconnect back-off 1000 ms); the manager's test holds them.
  return grpc_client_core::ClientConfig{};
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
