// Fetches the VCS and update-server URLs from the VI connector and turns them
// into startkeeper's two bootstrapping publications.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <vi_connector/vi_connector.h>

#include "startkeeper/shared/cancellation_token.h"
#include "startkeeper/shared/cancellation_token_source.h"
#include "startkeeper/shared/start_keep_config.h"
#include "startkeeper/vc_client/i_corvane_vc_client.h"
#include "startkeeper/vi_client/i_corvane_vi_connector_client.h"

namespace kx_corVane {

// The waits of a pass; tests shorten them.
struct VIConnectorClientTiming {
  std::chrono::milliseconds startPollInterval{std::chrono::seconds(1)};
  // A session still starting after this many polls counts as not started.
  int startPollRounds = 30;
  std::chrono::milliseconds requestPause{std::chrono::seconds(5)};
};

class CorvaneVIConnectorClient : public vi_connector::VISessionCallbackIf,
                                 public vi_connector::VIServiceControllerCallbackIf,
                                 public ICorvaneVIConnectorClient {
 public:
  static constexpr const char* kVcsOperation = "ZEPLO-IoTConfig.COVCS";
  static constexpr const char* kVersionServerOperation = "ZEPLO-IoTConfig.COVersionServer";

  using Timing = VIConnectorClientTiming;

  CorvaneVIConnectorClient(const startKeepConfig& config, std::shared_ptr<ICorvaneVCClient> vcClient,
                           std::shared_ptr<CancellationTokenSource> tokenSource, Timing timing = Timing{});
  ~CorvaneVIConnectorClient() override;
  CorvaneVIConnectorClient(const CorvaneVIConnectorClient&) = delete;
  CorvaneVIConnectorClient& operator=(const CorvaneVIConnectorClient&) = delete;

  // Made by the passes, which hold the pass lock; a direct call must not
  // overlap a pass.
  int connect() override;
  bool handleSCURLResult(const InvocationUrl& result) override;
  void handleVCSInfoOID(const InvocationUrl& result) override;
  void handleVersionServerInfoOID(const InvocationUrl& result) override;
  void GetInvocationUrls() override;
  bool runClient() override;
  bool disconnect() override;
  bool tryRunClient() override;

  void VIConnectorStatus(int status) override;
  void VISCSessionStatus(int status) override;
  void VISCInvocationURL(const VISCInvocationURLInfo& info) override;
  void VISCActivationState(const VISCActivationStateInfo& info) override;
  void VISCConnectionState(const VISCConnectionStateInfo& info) override;

  bool vcsUrlReceived() const { return vcsUrlReceived_; }
  bool versionServerUrlReceived() const { return versionServerUrlReceived_; }

 private:
  // Called with passM_ held.
  bool passLocked();
  // Waits; true when it ended early because the source was cancelled or the
  // program was switched off.
  bool interruptedWait(std::chrono::milliseconds limit);

  std::shared_ptr<ICorvaneVCClient> vcClient_;
  const std::string transactionId_;
  const std::string upsTopic_;
  const Timing timing_;
  std::shared_ptr<CancellationTokenSource> tokenSource_;
  // Lets disconnect and cancellation end the waits of a pass.
  std::shared_ptr<CancellationToken> token_;

  // One pass at a time.
  std::mutex passM_;
  int sessionStatus_ = 0;  // guarded by passM_
  int startResult_ = 0;  // guarded by passM_
  std::atomic<bool> sessionStarted_{false};
  std::atomic<bool> vcsUrlReceived_{false};
  std::atomic<bool> versionServerUrlReceived_{false};

  // Last member: made after the fields that its callbacks use.
  std::unique_ptr<vi_connector::VIConnector> connector_;
};

}  // namespace kx_corVane
