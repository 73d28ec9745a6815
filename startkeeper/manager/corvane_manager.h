// Builds and wires the parts of startkeeper and holds the main thread until
// the program is asked to end.
#pragma once

#include <memory>

#include "common/service_client/grpc_client_core/client_config.h"
#include "startkeeper/manager/i_corvane_manager.h"
#include "startkeeper/vc_client/i_corvane_vc_client.h"
#include "startkeeper/vc_client/privacy_topic_handler.h"
#include "startkeeper/vc_client/vin_topic_handler.h"
#include "startkeeper/vi_client/i_corvane_vi_connector_client.h"

namespace kx_corVane {

class CorvaneManager : public ICorvaneManager {
 public:
  static constexpr const char* kRegistrationName = "vexa_StartKeeper";

  CorvaneManager() = default;
  ~CorvaneManager() override;
  CorvaneManager(const CorvaneManager&) = delete;
  CorvaneManager& operator=(const CorvaneManager&) = delete;

  bool start(const startKeepConfig& settings, std::shared_ptr<CancellationTokenSource> source) override;
  void update(int event) override;
  void checkandPrintKPILogs() override;

  // The settings of the health stream's client and machine.
  static grpc_client_core::ClientConfig healthClientConfig();

 private:
  // Declared before the clients, which hold plain pointers to them, so that
  // they are destroyed after the clients.
  std::unique_ptr<VinTopicHandler> vinHandler_;
  std::unique_ptr<PrivacyTopicHandler> privacyHandler_;
  std::shared_ptr<ICorvaneVCClient> vcClient_;
  std::unique_ptr<ICorvaneVIConnectorClient> viClient_;
  // Set on the constructing thread, and by the clients' events; only ever
  // set to true.
  bool vcClientInitialised_ = false;
  bool viClientInitialised_ = false;
};

}  // namespace kx_corVane
