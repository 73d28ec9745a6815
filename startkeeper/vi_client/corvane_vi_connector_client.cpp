/*
 * Starts a VI connector session and asks it for two invocation URLs, then turns the answers into
 * the VCS host and port record and a retained update-server publication. A pass, runClient or
 * tryRunClient serialized by passM_, calls connect once to poll the session into the started
 * state. When the session is started, each pass pauses and sends both requests through
 * GetInvocationUrls. The answers arrive later in VISCInvocationURL, which routes them by operation
 * id to the two handlers, and each handler checks the result code first. The handlers set the
 * atomic received flags that later passes read. The token ends any wait early on cancellation or
 * when HealthState reads 0.
 */
#include "startkeeper/vi_client/corvane_vi_connector_client.h"

#include <stdexcept>
#include <string>

#include <clsdk/options.h>

#include "common/url/without_credentials.h"
#include "jux_vehicle.pb.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/sk_log.h"
#include "startkeeper/shared/vcs_info.h"

namespace kx_corVane {

namespace {

// Session status values compared against GetSessionStatus and stored in sessionStatus_; connect
// also returns kSessionStarted (2) to mark success.
constexpr int kSessionStarting = vi_connector::SessionStatus::SessionStatusStarting;
constexpr int kSessionStarted = vi_connector::SessionStatus::SessionStatusStarted;
// A pass whose status is 3 returns false without calling Stop; every other non-started status
// leads to Stop.
constexpr int kFeaturesNotAvailable = 3;
// Used both as the starts-with test and as the prefix that gets added. Its 8 characters are why
// the colon check in handleVCSInfoOID needs an index above 9.
const std::string kHttps = "https://";

}  // namespace

// connector_ is built last with this as its callback object, so the callbacks find every other
// member already set.
CorvaneVIConnectorClient::CorvaneVIConnectorClient(const startKeepConfig& config,
                                                   std::shared_ptr<ICorvaneVCClient> vcClient,
                                                   std::shared_ptr<CancellationTokenSource> tokenSource,
                                                   Timing timing)
    : vcClient_(std::move(vcClient)),
      transactionId_(config.transactionId),
      upsTopic_(config.upsTopic),
      timing_(timing),
      tokenSource_(std::move(tokenSource)),
      token_(tokenSource_->GetToken()),
      connector_(std::make_unique<vi_connector::VIConnector>(this, nullptr)) {
  SK_LOG(info, "Created VI connector client with transaction id : %s", transactionId_.c_str());
  notify(ViClientInitialised);
}

CorvaneVIConnectorClient::~CorvaneVIConnectorClient() {
  SK_LOG(info, "Destructor of VIconnector");
  // The connector goes first: its destruction waits for a callback that is
  // running and drops the rest, so nothing below is used afterwards.
  connector_.reset();
  token_.reset();
  tokenSource_.reset();
  vcClient_.reset();
  // Observers are detached only after the connector, which is the source of callback-driven
  // notifications, is gone.
  detachAll();
}

// The predicate ties the wait to the process-wide HealthState. A reading of 0 ends the wait like a
// cancellation, which is how a switch-off, together with disconnect's Wake, cuts a pass's sleep
// short.
bool CorvaneVIConnectorClient::interruptedWait(std::chrono::milliseconds limit) {
  return token_->WaitForCancellationFor(limit, [] { return HealthState::instance().get() == 0; });
}

// Keeps Start's answer in startResult_ and returns it unless the session ends up started. A stuck
// or cancelled start therefore hands passLocked Start's code, not a session status.
int CorvaneVIConnectorClient::connect() {
  startResult_ = connector_->Start();
  SK_LOG(info, "VIClient->Start result: %d", startResult_);
  int rounds = 0;
  while (connector_->GetSessionStatus() == kSessionStarting) {
    // The bound is checked before each wait, so N rounds means N waits. With startPollRounds 3,
    // rounds 0, 1 and 2 each sleep, and at rounds == 3 the pass gives up. The defaults of 30
    // rounds at 1 s allow about 30 s.
    if (rounds == timing_.startPollRounds) {
      SK_LOG(error, "VI session is still starting after %d polls, giving up this pass", rounds);
      return startResult_;
    }
    SK_LOG(info, "Sleeping for 1000ms");
    if (interruptedWait(timing_.startPollInterval)) {
      SK_LOG(info, "Waiting for the VI session ended: cancelled or switched off");
      return startResult_;
    }
    ++rounds;
  }
  // The status is read again after the loop. Only a started session counts as success and notifies
  // ViSessionStarted; any other end state returns Start's answer.
  if (connector_->GetSessionStatus() == kSessionStarted) {
    startResult_ = kSessionStarted;
    SK_LOG(info, "vi_connector::SessionStatus::SessionStatusStarted");
    notify(ViSessionStarted);
    return kSessionStarted;
  }
  return startResult_;
}

bool CorvaneVIConnectorClient::runClient() {
  std::lock_guard lock(passM_);
  return passLocked();
}

// Unlike runClient, this never blocks on passM_; the running pass does the work instead.
bool CorvaneVIConnectorClient::tryRunClient() {
  std::unique_lock lock(passM_, std::try_to_lock);
  if (!lock.owns_lock()) {
    SK_LOG(info, "A VI connector pass is running already");
    return false;
  }
  return passLocked();
}

bool CorvaneVIConnectorClient::passLocked() {
  // connect runs only until a session has started. Later passes reuse sessionStatus_ until
  // disconnect clears sessionStarted_.
  if (!sessionStarted_) {
    sessionStatus_ = connect();
    if (sessionStatus_ == kSessionStarted) sessionStarted_ = true;
  }
  SK_LOG(info, "StartKeeper's VI Connector session status: %d", sessionStatus_);
  if (sessionStatus_ == kSessionStarted) {
    const bool bothIn = vcsUrlReceived_ && versionServerUrlReceived_;
    // Answers come back asynchronously, so the pass that sends the requests always returns false.
    // A later pass sees the flags that the callbacks have set.
    if (!bothIn && !tokenSource_->isCancelled()) {
      SK_LOG(info, "Retrying fetching URLS via VI connector in 5 seconds");
      // A wait that ends early skips the requests entirely.
      if (interruptedWait(timing_.requestPause)) return false;
      GetInvocationUrls();
      return false;
    }
    if (bothIn) {
      SK_LOG(info, "Both URLS(VCSInfoURLs &&  isVersionServerUrl)  Received");
      return true;
    }
    // The source is cancelled and a URL is still missing: nothing is asked for.
    return false;
  }
  if (sessionStatus_ == kFeaturesNotAvailable) {
    SK_LOG(info, "VI Layer features not available: %d", sessionStatus_);
    return false;
  }
  // Any other status, such as Start's error code or a session still starting after the bound,
  // stops the session.
  connector_->Stop();
  SK_LOG(info, "Exiting VI-connector Runclient");
  return false;
}

// Requests go out in a fixed order, VCS first, then the version server. The returned acceptance
// code is only logged; the results come back through VISCInvocationURL with this as the callback.
void CorvaneVIConnectorClient::GetInvocationUrls() {
  if (vcClient_->isFullPrivacyModeActive()) {
    SK_LOG(info, "Cannot invoke GetInvocationUrls since Full Privacy Mode is Activated");
    return;
  }
  for (const char* operation : {kVcsOperation, kVersionServerOperation}) {
    SK_LOG(info, "Get Invocation Url will be called for OID %s", operation);
    const int accepted = connector_->GetInvocationUrl(operation, this);
    SK_LOG(info, "URL request acceptance status: %d", accepted);
  }
}

bool CorvaneVIConnectorClient::disconnect() {
  SK_LOG(info, "Disconnecting from corVaneVIConnectorClient...");
  // A pass waiting for the session or before a request looks at the switch
  // state again.
  token_->Wake();
  // Stop answering 0 counts as stopped.
  const bool stopped = connector_->Stop() == 0;
  // While a URL is missing the next pass has to start the session again; a
  // stopped session answers every request with code 1.
  if (stopped && !(vcsUrlReceived_ && versionServerUrlReceived_)) sessionStarted_ = false;
  return stopped;
}

// Only code 0 passes; the URL itself is not looked at here. Codes 1 to 6 and any other value are
// logged as errors and return false.
bool CorvaneVIConnectorClient::handleSCURLResult(const InvocationUrl& result) {
  const int code = result.resultCode;
  switch (code) {
    case 0:
      SK_LOG(info, "Received SCUrlResult SUCESS with code : %d", code);
      return true;
    case 1:
      SK_LOG(error,
             "Error service controller interface. Status ,VI session has not been started. Call Start(): %d", code);
      break;
    case 2:
      SK_LOG(error, "Error service controller interface. Status, Timeout while processing a get request : %d", code);
      break;
    case 3:
      SK_LOG(error, "Error service controller interface. Status Given operationTypeId does not exist : %d", code);
      break;
    case 4:
      SK_LOG(error, "Error service controller interface. Given transactionTypeId does not exist  : %d", code);
      break;
    case 5:
      SK_LOG(error, "Error service controller interface. There is no connection state linked to given id: %d", code);
      break;
    case 6:
      SK_LOG(error,
             "Error service controller interface. QuZo Service Management error which cannot be handled by the "
             "SC-QPW: %d",
             code);
      break;
    default:
      SK_LOG(error, "Error service controller interface. Status,Unknown : %d", code);
      break;
  }
  return false;
}

void CorvaneVIConnectorClient::handleVCSInfoOID(const InvocationUrl& result) {
  // A failing code or an empty URL returns before the VCS record, the check call or the flag is
  // touched.
  if (!handleSCURLResult(result) || result.url.empty()) return;
  std::string url = result.url;
  std::string host;
  int port = 0;
  if (url.rfind(kHttps, 0) != 0) {
    url = kHttps + url;
    SK_LOG(info, "Missing https:// in the url received. Apprending! New URL");
  }
  const std::size_t colon = url.rfind(':');
  if (colon != std::string::npos && colon > 9) {
    host = url.substr(0, colon);
    try {
      port = std::stoi(url.substr(colon + 1));
      SK_LOG(info, "Host : %s and Port : %d", edge_url::without_credentials(host).c_str(), port);
    } catch (const std::logic_error& e) {
      // No digits, or a number past the int range: both leave port 0.
      SK_LOG(error, "Bad Payload of VCSInfoOID %s", e.what());
      port = 0;
    }
  }
  // The record is written and the flag set even when the host is empty or the port is 0, so a
  // malformed URL is not asked for again.
  getVcsInfo().setHostAndPort(host, port);
  SK_LOG(info, "VCS Host, Port is set! ");
  vcClient_->checkAndPublishVCSInfo();
  vcsUrlReceived_ = true;
}

void CorvaneVIConnectorClient::handleVersionServerInfoOID(const InvocationUrl& result) {
  if (!handleSCURLResult(result)) return;
  if (result.url.empty()) {
    // Published retained, an empty URL would replace the valid one for every
    // later subscriber; the next pass asks again.
    SK_LOG(error, "VersionServer Info url is empty, not published");
    return;
  }
  jux::v0_0_2::UpdateServerConnectionInfo info;
  info.set_status(jux::v0_0_2::STATUS_VALID);
  info.set_updateserverbaseurl(result.url);
  // Carries a valid status and the URL; the options below make the broker keep it as the topic's
  // retained value, with a 2000 timeout.
  const std::string payload = info.SerializeAsString();
  SK_LOG(info, "VersionServer Info url sent is - %s", edge_url::without_credentials(result.url).c_str());
  fennic::clsdk::Options options;
  options.addUInt32Option("timeout", 2000);
  options.addBoolOption("some_random_flag", true);
  options.setRetainFlag(true);
  const int msgId = vcClient_->publish(upsTopic_, payload, "", "", options);
  // Only -1 counts as refused; any other message id counts as published.
  if (msgId == -1) {
    // Refused while the vehicle connector is disconnected, for example: the
    // next pass asks again.
    SK_LOG(error, "VersionServer Info Url publication was refused");
    return;
  }
  SK_LOG(info, "VersionServer Info Url has been published!");
  versionServerUrlReceived_ = true;
}

// InvocationUrl is the same type as VISCInvocationURLInfo, so the callback's argument goes
// straight to the handlers. An unknown operation id is logged and dropped.
void CorvaneVIConnectorClient::VISCInvocationURL(const VISCInvocationURLInfo& info) {
  SK_LOG(info, "Received url Result for Operationtype ID : %s and URL : %s", info.operationId.c_str(),
         edge_url::without_credentials(info.url).c_str());
  if (info.operationId == kVcsOperation) {
    handleVCSInfoOID(info);
  } else if (info.operationId == kVersionServerOperation) {
    handleVersionServerInfoOID(info);
  } else {
    SK_LOG(info, "Unknown Operationtype ID received");
  }
}

void CorvaneVIConnectorClient::VIConnectorStatus(int status) {
  switch (status) {
    case 0: SK_LOG(info, "VIConnectorStatus: status changed - VIConnectorStatus: IDLE"); break;
    case 1: SK_LOG(info, "VIConnectorStatus: status changed - VIConnectorStatus: STARTING"); break;
    case 2: SK_LOG(info, "VIConnectorStatus: status changed - VIConnectorStatus: STARTED"); break;
    // Any status other than 0, 1 or 2 is logged as REJECTED.
    default: SK_LOG(info, "VIConnectorStatus: status changed - VIConnectorStatus: REJECTED"); break;
  }
}

// This callback and the two after it only log the value they receive.
void CorvaneVIConnectorClient::VISCSessionStatus(int status) { SK_LOG(info, "Received SCsessionStatus: %d", status); }

void CorvaneVIConnectorClient::VISCActivationState(const VISCActivationStateInfo& info) {
  SK_LOG(info, "VISCActivationState : %d", info.activationState);
}

void CorvaneVIConnectorClient::VISCConnectionState(const VISCConnectionStateInfo& info) {
  SK_LOG(info, "VISCConnectionState : %d", info.connectionState);
}

}  // namespace kx_corVane
