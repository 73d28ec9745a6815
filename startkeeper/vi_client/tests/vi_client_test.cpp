// The VI connector client against the VI connector stand-in and a vehicle
// connector client that records what it is asked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <vi_connector/testing.h>

#include "common/logging/testing/captured_messages.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/vcs_info.h"
#include "startkeeper/vi_client/corvane_vi_connector_client.h"
#include "startkeeper/vi_client/tests/fake_vc_client.h"
#include "testing/eventually.h"

namespace kx_corVane {
namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using InvocationUrl = ICorvaneVIConnectorClient::InvocationUrl;
namespace vt = vi_connector::testing;

constexpr const char* kVcsOp = CorvaneVIConnectorClient::kVcsOperation;
constexpr const char* kUpsOp = CorvaneVIConnectorClient::kVersionServerOperation;

// Keeps every notified event in order. makeClient attaches it only after construction, so the
// constructor's notification is never recorded.
class RecordingObserver : public IManagerObserver {
 public:
  void update(int event) override { events.push_back(event); }
  void checkandPrintKPILogs() override {}
  std::vector<int> events;
};

// Passing a name keeps only the calls with that name. Entries with an operation id read "name id",
// for example "GetInvocationUrl ZEPLO-IoTConfig.COVCS".
std::vector<std::string> callNames(const std::string& only = {}) {
  std::vector<std::string> names;
  for (const auto& call : vt::Calls()) {
    if (!only.empty() && call.name != only) continue;
    names.push_back(call.operationId.empty() ? call.name : call.name + " " + call.operationId);
  }
  return names;
}

class ViClientTest : public ::testing::Test {
 protected:
  // HealthState and the VCS record are process-wide, so each test starts them from known values.
  void SetUp() override {
    logging::testing::installProcessLogger("StKp");
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    vt::ClearCalls();
    HealthState::instance().set(1);
    getVcsInfo().setHostAndPort("", -1);
    getVcsInfo().setVin("");
  }
  void TearDown() override {
    client_.reset();
    vt::ClearScripts();
    HealthState::instance().set(1);
  }

  // Every client shares vc_ and source_, so counters such as vcsChecks carry over from one client
  // to the next in a test.
  CorvaneVIConnectorClient& makeClient(VIConnectorClientTiming timing = fast()) {
    client_ = std::make_unique<CorvaneVIConnectorClient>(config_, vc_, source_, timing);
    client_->attach(&observer_);
    return *client_;
  }
  // 1 ms between polls, 30 polls, and a 1 ms pause before requests.
  static VIConnectorClientTiming fast() { return {1ms, 30, 1ms}; }

  startKeepConfig config_;
  std::shared_ptr<testing::FakeVCClient> vc_ = std::make_shared<testing::FakeVCClient>();
  std::shared_ptr<CancellationTokenSource> source_ = CancellationTokenSource::create();
  RecordingObserver observer_;
  std::unique_ptr<CorvaneVIConnectorClient> client_;
  logging::testing::CapturedMessages log_;
};

TEST_F(ViClientTest, VcsUrlTable) {
  const struct {
    const char* url;
    const char* host;
    int port;
    const char* line;  // one line the row must write, or null
  } rows[] = {
      {"https://host:8443", "https://host", 8443, "Host : https://host and Port : 8443"},
      {"host:8443", "https://host", 8443, "Missing https:// in the url received. Apprending! New URL"},
      {"https://ab:1", "https://ab", 1, "Host : https://ab and Port : 1"},
      {"https://a:1", "", 0, nullptr},
      {"https://host", "", 0, nullptr},
      {"https://host:443/api", "https://host", 443, "Host : https://host and Port : 443"},
      {"https://[fd00::1]:443", "https://[fd00::1]", 443, "Host : https://[fd00::1] and Port : 443"},
      {"https://host:port", "https://host", 0, "Bad Payload of VCSInfoOID stoi"},
      {"http://host:80", "https://http://host", 80, "Host : https://http://host and Port : 80"},
      {"https://host:99999999999", "https://host", 0, "Bad Payload of VCSInfoOID stoi"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    log_.clear();
    // A marker the handler must overwrite, so a row that stored nothing would show up as "before".
    getVcsInfo().setHostAndPort("before", -5);
    auto& client = makeClient();
    // Read before the call because vcsChecks keeps counting from earlier rows.
    const int checks = vc_->vcsChecks;
    client.handleVCSInfoOID(InvocationUrl{0, kVcsOp, row.url});
    const auto values = getVcsInfo().get();
    EXPECT_EQ(values.host, row.host);
    EXPECT_EQ(values.port, row.port);
    if (row.line != nullptr) {
      EXPECT_TRUE(log_.contains(row.line));
    }
    // When no host is parsed, the success line must not be written at all.
    if (std::string(row.host).empty()) {
      EXPECT_FALSE(log_.containsText("Host : "));
    }
    EXPECT_TRUE(log_.contains("VCS Host, Port is set! "));
    // Even a malformed URL triggers exactly one check and sets the flag.
    EXPECT_EQ(vc_->vcsChecks, checks + 1);
    EXPECT_TRUE(client.vcsUrlReceived());
  }

  // An empty URL is ignored.
  getVcsInfo().setHostAndPort("before", -5);
  auto& client = makeClient();
  client.handleVCSInfoOID(InvocationUrl{0, kVcsOp, ""});
  EXPECT_EQ(getVcsInfo().get().host, "before");
  EXPECT_FALSE(client.vcsUrlReceived());
}

TEST_F(ViClientTest, ResultCodes) {
  const std::pair<int, const char*> rows[] = {
      {1, "Error service controller interface. Status ,VI session has not been started. Call Start(): 1"},
      {2, "Error service controller interface. Status, Timeout while processing a get request : 2"},
      {3, "Error service controller interface. Status Given operationTypeId does not exist : 3"},
      {4, "Error service controller interface. Given transactionTypeId does not exist  : 4"},
      {5, "Error service controller interface. There is no connection state linked to given id: 5"},
      {6, "Error service controller interface. QuZo Service Management error which cannot be handled by the SC-QPW: 6"},
      {9, "Error service controller interface. Status,Unknown : 9"},
  };
  auto& client = makeClient();
  for (const auto& [code, line] : rows) {
    SCOPED_TRACE(code);
    log_.clear();
    // The result-code field is a byte, hence the cast.
    const auto byte = static_cast<std::uint8_t>(code);
    client.handleVCSInfoOID(InvocationUrl{byte, kVcsOp, "https://h:1"});
    client.handleVersionServerInfoOID(InvocationUrl{byte, kUpsOp, "https://u"});
    const auto entries = log_.entries();
    // Each handler writes exactly one error line and nothing else for a failing code.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
      EXPECT_EQ(e.message, line);
      EXPECT_EQ(e.level, ara::log::LogLevel::kError);
    }
  }
  // No failing code stores a URL, runs a check or publishes.
  EXPECT_FALSE(client.vcsUrlReceived());
  EXPECT_FALSE(client.versionServerUrlReceived());
  EXPECT_EQ(vc_->vcsChecks, 0);
  EXPECT_TRUE(vc_->publications().empty());

  log_.clear();
  // Code 0 passes even with an empty URL, because the URL is checked only by the handlers.
  EXPECT_TRUE(client.handleSCURLResult(InvocationUrl{0, kVcsOp, ""}));
  EXPECT_TRUE(log_.contains("Received SCUrlResult SUCESS with code : 0"));
}

TEST_F(ViClientTest, UpdateServerUrlIsPublishedRetainedOnlyWhenAcceptedAndNotEmpty) {
  auto& client = makeClient();
  client.handleVersionServerInfoOID(InvocationUrl{0, kUpsOp, ""});
  EXPECT_TRUE(log_.contains("VersionServer Info url is empty, not published"));
  EXPECT_TRUE(vc_->publications().empty());
  EXPECT_FALSE(client.versionServerUrlReceived());

  // The empty URL published nothing; the refused call below is recorded by the fake, which is why
  // two publications exist later.
  vc_->publishAnswer = -1;
  client.handleVersionServerInfoOID(InvocationUrl{0, kUpsOp, "https://ups.local:8444/api"});
  EXPECT_TRUE(log_.contains("VersionServer Info Url publication was refused"));
  EXPECT_FALSE(client.versionServerUrlReceived());

  vc_->publishAnswer = 3;
  client.handleVersionServerInfoOID(InvocationUrl{0, kUpsOp, "https://ups.local:8444/api"});
  EXPECT_TRUE(client.versionServerUrlReceived());
  EXPECT_TRUE(log_.contains("VersionServer Info url sent is - https://ups.local:8444/api"));
  EXPECT_TRUE(log_.contains("VersionServer Info Url has been published!"));
  const auto published = vc_->publications();
  ASSERT_EQ(published.size(), 2u);
  // Index 1 is the accepted publication; index 0 is the refused one.
  const auto& p = published[1];
  EXPECT_EQ(p.topic, "vcsystem/v1/bootstrapping/updateServerConnectionInfo");
  EXPECT_EQ(p.payload, std::string("\x08\x01\x12\x1A", 4) + "https://ups.local:8444/api");
  EXPECT_EQ(p.typeUrl, "");
  EXPECT_EQ(p.correlationData, "");
  EXPECT_TRUE(p.retain);
  EXPECT_EQ(p.timeout, 2000u);
  EXPECT_TRUE(p.someRandomFlag);
}

TEST_F(ViClientTest, SessionStartingForTwoReadingsThenStarted) {
  // Two readings of "starting" make two sleeps before the session reads started.
  vt::ScriptSession({vt::SessionScript::Outcome::Starting, 2, std::nullopt});
  auto& client = makeClient();
  EXPECT_FALSE(client.runClient());
  EXPECT_EQ(log_.count("Sleeping for 1000ms"), 2u);
  EXPECT_TRUE(log_.contains("vi_connector::SessionStatus::SessionStatusStarted"));
  EXPECT_TRUE(log_.contains("StartKeeper's VI Connector session status: 2"));
  // The second pass skips connect because sessionStarted_ is already set, so Start is called only
  // once.
  EXPECT_FALSE(client.runClient());
  EXPECT_EQ(observer_.events, (std::vector<int>{ViSessionStarted}));
  EXPECT_EQ(callNames("Start").size(), 1u) << "a started session is not started again";
}

TEST_F(ViClientTest, SessionThatDoesNotStart) {
  // Start answers 3 here, so the pass takes the features-not-available path without calling Stop.
  vt::ScriptSession({vt::SessionScript::Outcome::Refused, std::nullopt, std::nullopt});
  auto& refused = makeClient();
  EXPECT_FALSE(refused.runClient());
  EXPECT_TRUE(log_.contains("VIClient->Start result: 3"));
  EXPECT_TRUE(log_.contains("VI Layer features not available: 3"));
  EXPECT_TRUE(callNames("Stop").empty());

  // Stuck in starting: the pass gives up after the bound and stops the session.
  vt::ScriptSession({vt::SessionScript::Outcome::Starting, std::nullopt, std::nullopt});
  vt::ClearCalls();
  log_.clear();
  // A bound of 3 rounds gives three sleeps, then Start's answer 1 is reported and the session is
  // stopped once.
  auto& stuck = makeClient({1ms, 3, 1ms});
  EXPECT_FALSE(stuck.runClient());
  EXPECT_EQ(log_.count("Sleeping for 1000ms"), 3u);
  EXPECT_TRUE(log_.contains("StartKeeper's VI Connector session status: 1"));
  EXPECT_TRUE(log_.contains("Exiting VI-connector Runclient"));
  EXPECT_EQ(callNames("Stop").size(), 1u);
  EXPECT_TRUE(observer_.events.empty());
}

TEST_F(ViClientTest, WaitsEndOnCancellationAndOnKoff) {
  vt::ScriptSession({vt::SessionScript::Outcome::Starting, std::nullopt, std::nullopt});
  // 60 s waits cannot run out during the test, so only cancellation can end the first wait.
  auto& client = makeClient({60s, 30, 60s});
  auto pass = std::async(std::launch::async, [&] { return client.runClient(); });
  ASSERT_TRUE(log_.waitFor("Sleeping for 1000ms"));
  source_->Cancel();
  ASSERT_EQ(pass.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pass.get());

  // KOFF: the switch state goes to 0 and disconnect ends the pause before a
  // request.
  source_->reset();
  // Default script: the session starts, so the second pass reaches the pause before the requests.
  vt::ScriptSession({});
  vt::ClearCalls();
  auto second = std::async(std::launch::async, [&] { return client.runClient(); });
  ASSERT_TRUE(log_.waitFor("Retrying fetching URLS via VI connector in 5 seconds"));
  HealthState::instance().set(0);
  // HealthState 0 plus disconnect's Wake ends the pause, so no request is ever sent.
  EXPECT_TRUE(client.disconnect());
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(callNames("GetInvocationUrl").empty());
}

TEST_F(ViClientTest, EveryPassAsksForBothInOrderUnlessBothAreIn) {
  vt::ScriptOperation(kVcsOp, {{0, "https://vcs.local:8443", 0ms}, std::nullopt, false});
  // Code 2 is a failure, so the version-server flag stays false and every pass asks for both
  // again.
  vt::ScriptOperation(kUpsOp, {{2, "", 0ms}, std::nullopt, false});
  auto& client = makeClient();
  EXPECT_FALSE(client.runClient());
  ASSERT_TRUE(eventually([&] { return client.vcsUrlReceived(); }));
  // Even with the VCS URL already in, the second pass asks for both, again VCS first.
  EXPECT_FALSE(client.runClient());
  EXPECT_EQ(callNames("GetInvocationUrl"),
            (std::vector<std::string>{std::string("GetInvocationUrl ") + kVcsOp, std::string("GetInvocationUrl ") + kUpsOp,
                                      std::string("GetInvocationUrl ") + kVcsOp,
                                      std::string("GetInvocationUrl ") + kUpsOp}));
  // Four accepted requests over two passes.
  EXPECT_EQ(log_.count("URL request acceptance status: 0"), 4u);

  vt::ScriptOperation(kUpsOp, {{0, "https://ups.local:8444/api", 0ms}, std::nullopt, false});
  EXPECT_FALSE(client.runClient());
  ASSERT_TRUE(eventually([&] { return client.versionServerUrlReceived(); }));
  vt::ClearCalls();
  // Both flags are set, so the pass returns true without a request.
  EXPECT_TRUE(client.runClient());
  EXPECT_TRUE(log_.contains("Both URLS(VCSInfoURLs &&  isVersionServerUrl)  Received"));
  EXPECT_TRUE(callNames("GetInvocationUrl").empty());
}

TEST_F(ViClientTest, FullPrivacyModeAsksForNothing) {
  // With full privacy active, the pass still starts the session but sends no request.
  vc_->fullPrivacy = true;
  auto& client = makeClient();
  EXPECT_FALSE(client.runClient());
  EXPECT_TRUE(log_.contains("Cannot invoke GetInvocationUrls since Full Privacy Mode is Activated"));
  EXPECT_TRUE(callNames("GetInvocationUrl").empty());
}

TEST_F(ViClientTest, RealPauseBeforeARequest) {
  // A 5 s pause must really elapse before the two requests go out.
  auto& client = makeClient({1ms, 30, 5s});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.runClient());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(callNames("GetInvocationUrl").size(), 2u);
}

TEST_F(ViClientTest, DisconnectStopsAndTheNextPassStartsAgain) {
  auto& client = makeClient();
  EXPECT_FALSE(client.runClient());
  // Both URLs are still missing, so disconnect clears sessionStarted_ and the next pass calls
  // Start again.
  EXPECT_TRUE(client.disconnect());
  EXPECT_TRUE(log_.contains("Disconnecting from corVaneVIConnectorClient..."));
  EXPECT_FALSE(client.runClient());
  EXPECT_EQ(callNames("Start").size(), 2u);
  EXPECT_EQ(callNames("Stop").size(), 1u);
  // Requests after the new start find it started (code 3 here: nothing listed).
  ASSERT_TRUE(log_.waitFor("Error service controller interface. Status Given operationTypeId does not exist : 3"));
  EXPECT_FALSE(log_.containsText("VI session has not been started"));
}

TEST_F(ViClientTest, PassesNeverOverlap) {
  vt::ScriptSession({vt::SessionScript::Outcome::Starting, std::nullopt, std::nullopt});
  // The 60 s poll keeps the worker inside connect while the second call is tried.
  auto& client = makeClient({60s, 30, 1ms});
  auto worker = std::async(std::launch::async, [&] { return client.runClient(); });
  ASSERT_TRUE(log_.waitFor("Sleeping for 1000ms"));
  // tryRunClient fails to take the pass lock and returns at once; Start is still called only once.
  EXPECT_FALSE(client.tryRunClient()) << "a KON pass does not wait for a running one";
  EXPECT_TRUE(log_.contains("A VI connector pass is running already"));
  EXPECT_EQ(callNames("Start").size(), 1u);
  // Cancellation ends the worker's 60 s wait.
  source_->Cancel();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
}

TEST_F(ViClientTest, NoCallbackAfterDestruction) {
  // Two answers are scripted for the VCS operation, ports 1111 and then 2222.
  vt::ScriptOperation(kVcsOp, {{0, "https://ab:1111", 0ms}, vt::UrlAnswer{0, "https://ab:2222", 0ms}, false});
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Blocks the first answer inside checkAndPublishVCSInfo, so destruction starts while a callback
  // is still running.
  vc_->onCheck = [&] {
    if (vc_->vcsChecks == 1) {
      entered.set_value();
      released.wait();
    }
  };
  makeClient();
  ASSERT_EQ(client_->connect(), 2);
  client_->GetInvocationUrls();
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  auto destroyer = std::async(std::launch::async, [&] { client_.reset(); });
  // Waits until destruction has reached the connector's destructor, with the callback still
  // blocked.
  ASSERT_TRUE(eventually([] {
    const auto calls = vt::Calls();
    return !calls.empty() && calls.back().name == "~VIConnector";
  }));
  release.set_value();
  ASSERT_EQ(destroyer.wait_for(10s), std::future_status::ready);
  // After release, the second answer is never delivered: one check, and the port from the first
  // answer.
  EXPECT_EQ(vc_->vcsChecks, 1);
  EXPECT_EQ(getVcsInfo().get().port, 1111);
}

TEST_F(ViClientTest, LogOnlyCallbacks) {
  auto& client = makeClient();
  client.GetInvocationUrls();  // gives the stand-in its service-controller callback
  // 7 is outside 0 to 2 and is logged as REJECTED.
  for (int status : {0, 1, 2, 7}) vt::FireConnectorStatus(status);
  vt::FireSCSessionStatus(4);
  vt::FireActivationState({5, {}});
  vt::FireConnectionState({6});
  for (const char* line : {"VIConnectorStatus: status changed - VIConnectorStatus: IDLE",
                           "VIConnectorStatus: status changed - VIConnectorStatus: STARTING",
                           "VIConnectorStatus: status changed - VIConnectorStatus: STARTED",
                           "VIConnectorStatus: status changed - VIConnectorStatus: REJECTED",
                           "Received SCsessionStatus: 4", "VISCActivationState : 5", "VISCConnectionState : 6"}) {
    EXPECT_TRUE(log_.waitFor(line)) << line;
  }
  vt::ScriptOperation("OTHER", {{0, "x", 0ms}, std::nullopt, false});
  // A direct call with an unknown operation id only logs.
  client.VISCInvocationURL(InvocationUrl{0, "OTHER", "x"});
  EXPECT_TRUE(log_.contains("Unknown Operationtype ID received"));
}

}  // namespace
}  // namespace kx_corVane
