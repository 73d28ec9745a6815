// startkeeper as a child process of the test.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/testing/captured_messages.h"
#include "jux_vehicle.pb.h"
#include "sim/health_connector/health_connector.h"
#include "startkeeper/vc_client/tests/broker_peer.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/notify_socket.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;
using edge_testing::readFile;
using edge_testing::waitForText;
using kx_corVane::testing::Peer;

constexpr const char* kUpsTopic = "vcsystem/v1/bootstrapping/updateServerConnectionInfo";
constexpr const char* kVcsTopic = "vcsystem/v1/bootstrapping/vcsConnectionInfo";
constexpr const char* kUpsUrl = "https://ups.local:8444/api";

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

const std::string kKoffAnswer = bytes({0x12, 0x02, 0x08, 0x01});

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StartkeeperProcessTest : public kx_corVane::testing::BrokerSuite {
 protected:
  // The suite's broker, with its own log, in which clients are seen to leave.
  static void SetUpTestSuite() {
    logging::testing::installProcessLogger("StKp");
    brokerDir_.emplace("skbroker");
    sim::TestBrokerOptions options;
    options.logFile = brokerDir_->file("broker.log");
    auto started = sim::TestBroker::start(options);
    ASSERT_TRUE(started) << "mosquitto did not start";
    broker_.emplace(std::move(*started));
  }
  static void TearDownTestSuite() {
    broker_.reset();
    brokerDir_.reset();
  }
  static std::string brokerLog() { return brokerDir_->file("broker.log"); }

  void SetUp() override {
    ASSERT_TRUE(broker_);
    ASSERT_TRUE(healthConnector_.start("127.0.0.1:0"));
    writeViConfig(R"({"session": {"start": "started"}, "invocation_urls": {)"
                  R"("ZEPLO-IoTConfig.COVCS": "https://vcs.local:8443",)"
                  R"("ZEPLO-IoTConfig.COVersionServer": "https://ups.local:8444/api"}})");
  }
  void TearDown() override {
    if (process_ && !process_->waitForExit(0ms)) {
      process_->signal(SIGKILL);
      process_->waitForExit(5s);
    }
    process_.reset();
    healthConnector_.stop();
  }
  void writeViConfig(const std::string& text) { std::ofstream(viConfig_) << text; }

  void start(std::vector<std::string> arguments = {}) {
    if (arguments.empty()) {
      arguments = {"-VCCONFIG=" + kx_corVane::testing::vcConfigFor(broker_->port()),
                   "-EHC_ADDRESS=" + healthConnector_.address()};
    }
    streamsBefore_ = healthConnector_.streamCount();
    process_ = std::make_unique<ChildProcess>(
        STARTKEEPER_BINARY, arguments,
        std::map<std::string, std::string>{{"ARA_LOG_FILE", logFile_},
                                           {"VI_CONNECTOR_CONFIG", viConfig_},
                                           {"NOTIFY_SOCKET", notify_.path()}},
        outFile_);
  }
  void registered() {
    // Streams are counted across restarts of the health connector.
    ASSERT_TRUE(healthConnector_.waitForStreams(streamsBefore_ + 1, 15s));
    ASSERT_TRUE(healthConnector_.waitForMessages(streamsBefore_, 1, 15s));
    ASSERT_EQ(notify_.receive(10s).value_or(""), "READY=1");
  }
  std::string log() const { return readFile(logFile_); }
  bool logged(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    return waitForText(logFile_, text, limit);
  }
  void expectCleanSigterm(std::chrono::milliseconds limit = 5s) {
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->waitForExit(limit), 0) << readFile(outFile_);
  }

  edge_testing::TempDir dir_{"skproc"};
  std::string logFile_ = dir_.file("startkeeper.log");
  std::string outFile_ = dir_.file("out.txt");
  std::string viConfig_ = dir_.file("vi-connector.json");
  edge_testing::NotifySocket notify_{dir_.file("notify")};
  sim::HealthConnector healthConnector_;
  std::unique_ptr<ChildProcess> process_;
  std::size_t streamsBefore_ = 0;
  static std::optional<edge_testing::TempDir> brokerDir_;
};

std::optional<edge_testing::TempDir> StartkeeperProcessTest::brokerDir_;

TEST_F(StartkeeperProcessTest, StartsBootstrapsBothMessagesAndEndsOnSigterm) {
  start();
  ASSERT_NO_FATAL_FAILURE(registered());
  const auto registration = healthConnector_.received(0)[0].bytes;
  EXPECT_EQ(registration, bytes({0x0A, 0x12, 0x0A, 0x10}) + "vexa_StartKeeper");
  for (const char* line : {"KPI-0000 StartKeeper starting Up, ", "STKP_VER: 1.19.3+koru1-tr09",
                           "Configuration of Start Keeper:", "STKP_CFG: EHC Address    : ",
                           "KPI-0002 Application StartKeeper Boot Completed, ", "KPI-0003 Ifc Init End "}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  // Every record carries the application id.
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_NE(line.find(" StKp "), std::string::npos) << line;
    }
  }
  EXPECT_LT(log().find("KPI-0003 Ifc Init End "), log().find("Connected StKp to EHC"));

  // The update-server message, retained, as updater reads it: the SDK's
  // envelope carries "custom://" for the empty type URL that startkeeper gives.
  Peer updater(broker_->port());
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return kx_corVane::testing::retainedAsRead(broker_->port(), kUpsTopic).rfind("1 ", 0) == 0; }, 12s));
  EXPECT_EQ(kx_corVane::testing::retainedAsRead(broker_->port(), kUpsTopic),
            "1 " + kx_corVane::testing::envelopeHex(bytes({0x08, 0x01, 0x12, 0x1A}) + kUpsUrl, "custom://") + "\n");

  // Once both URLs are in, the pass that was already waiting may ask once
  // more; after that no request follows (passes start 5 s apart).
  ASSERT_TRUE(logged("VCS Host, Port is set! "));
  ASSERT_TRUE(logged("VersionServer Info Url has been published!"));
  const auto bothIn = std::chrono::steady_clock::now();
  const std::string request = "GetInvocationUrl ZEPLO-IoTConfig.COVCS";
  const auto requestsThen = occurrences(log(), request);
  ASSERT_GE(requestsThen, 1u);

  // The VIN, published after startkeeper has subscribed (one SDK instance per
  // service id in a process: the test's instance publishes it too).
  ASSERT_TRUE(logged("Registered topic: jux/v1/vehicle/staticdata/vin"));
  ASSERT_TRUE(updater.connect());
  jux::v0_0_2::String vin;
  vin.set_value("TESTVIN0000000001");
  ASSERT_NE(updater.publish("jux/v1/vehicle/staticdata/vin", vin.SerializeAsString(), "custom://"), -1);
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return kx_corVane::testing::retainedAsRead(broker_->port(), kVcsTopic).rfind("1 ", 0) == 0; }, 10s));

  // Subscribing afterwards as updater does gives both at once.
  ASSERT_TRUE(updater.subscribe(kUpsTopic));
  ASSERT_TRUE(updater.subscribe(kVcsTopic));
  ASSERT_TRUE(updater.received.waitForCount(2, 10s));
  const auto ups = updater.receivedOn(kUpsTopic);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].status, fennic::clsdk::PayloadStatus::Ok);
  EXPECT_EQ(ups[0].payload, bytes({0x08, 0x01, 0x12, 0x1A}) + kUpsUrl);
  const auto vcs = updater.receivedOn(kVcsTopic);
  ASSERT_EQ(vcs.size(), 1u);
  EXPECT_EQ(vcs[0].status, fennic::clsdk::PayloadStatus::Ok);
  EXPECT_EQ(vcs[0].payload, bytes({0x12, 0x11}) + "https://vcs.local" + bytes({0x18, 0xFB, 0x41, 0x22, 0x11}) +
                                "TESTVIN0000000001");

  const auto quiet = bothIn + 12s - std::chrono::steady_clock::now();
  EXPECT_FALSE(edge_testing::eventually([&] { return occurrences(log(), request) > requestsThen + 1; },
                                        std::chrono::duration_cast<std::chrono::milliseconds>(quiet)))
      << log();

  // SIGTERM: the KOFF answer before the stream ends, the shutdown lines, status 0.
  const auto before = healthConnector_.received(0).size();
  expectCleanSigterm();
  // Sent before the program ended; the peer reads it on a thread of its own.
  ASSERT_TRUE(healthConnector_.waitForMessages(0, before + 1, 10s));
  EXPECT_EQ(healthConnector_.received(0).back().bytes, kKoffAnswer);
  const std::string text = log();
  EXPECT_NE(text.find("Stoping Corvane Startkeper: ShutDown called.."), std::string::npos);
  const auto kpi = [&text](const std::string& prefix) {
    const auto at = text.find(prefix);
    return at == std::string::npos ? -1L : std::stol(text.substr(at + prefix.size()));
  };
  EXPECT_GE(kpi("KPI-0004 Application Corvane Startkeper Shutting Down, "), kpi("KPI-0000 StartKeeper starting Up, "));
  EXPECT_GE(kpi("KPI-0000 StartKeeper starting Up, "), 0);
}

// The VI connector may hand out URLs with a user name and password:
// startkeeper publishes them as given, and no log line at any level shows a
// password, also not one with a "/" in it, which leaves a URL that does not
// parse.
TEST_F(StartkeeperProcessTest, UrlsWithAPasswordArePublishedAsGivenAndKeptOutOfTheLog) {
  const std::string upsUrl = "https://carlink:pw/s3cr3t-7Q@ups.local:8444/api";
  writeViConfig(R"({"session": {"start": "started"}, "invocation_urls": {)"
                R"("ZEPLO-IoTConfig.COVCS": "https://vcs:Vcs-pw-41@vcs.local:8443",)"
                R"("ZEPLO-IoTConfig.COVersionServer": ")" + upsUrl + R"("}})");
  start({"-VCCONFIG=" + kx_corVane::testing::vcConfigFor(broker_->port()),
         "-EHC_ADDRESS=" + healthConnector_.address(), "--log-level=trace"});
  ASSERT_NO_FATAL_FAILURE(registered());
  ASSERT_TRUE(logged("VersionServer Info Url has been published!"));
  ASSERT_TRUE(logged("VCS Host, Port is set! "));
  ASSERT_TRUE(logged("Registered topic: jux/v1/vehicle/staticdata/vin"));
  Peer vehicle(broker_->port());
  ASSERT_TRUE(vehicle.connect());
  jux::v0_0_2::String vin;
  vin.set_value("TESTVIN0000000003");
  ASSERT_NE(vehicle.publish("jux/v1/vehicle/staticdata/vin", vin.SerializeAsString(), "custom://"), -1);
  ASSERT_TRUE(logged("and vehicleuuid TESTVIN0000000003 has been sent!"));
  EXPECT_NE(log().find("VCS_INFO address https://vcs.local : 8443 and vehicleuuid"), std::string::npos);

  // Published as given.
  EXPECT_EQ(kx_corVane::testing::retainedAsRead(broker_->port(), kUpsTopic),
            "1 " +
                kx_corVane::testing::envelopeHex(
                    bytes({0x08, 0x01, 0x12, static_cast<int>(upsUrl.size())}) + upsUrl, "custom://") +
                "\n");
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return kx_corVane::testing::retainedAsRead(broker_->port(), kVcsTopic).rfind("1 ", 0) == 0; }, 10s));
  EXPECT_NE(kx_corVane::testing::retainedAsRead(broker_->port(), kVcsTopic)
                .find(kx_corVane::testing::toHex("https://vcs:Vcs-pw-41@vcs.local")),
            std::string::npos);

  expectCleanSigterm();
  const std::string text = log();
  for (const char* line :
       {"Received url Result for Operationtype ID : ZEPLO-IoTConfig.COVersionServer and URL : "
        "https://ups.local:8444/api",
        "VersionServer Info url sent is - https://ups.local:8444/api",
        "VISCInvocationURL operation ZEPLO-IoTConfig.COVersionServer result 0 url \"https://ups.local:8444/api\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (const char* secret : {"-pw-4", "s3cr3t"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// Update-server URLs whose authority, cut short by a "/", "?" or "#" in the
// password, looks like a host and port: with an empty port, with a password
// that begins with digits, with the scheme given twice, with an "@" in the
// password and with an e-mail address as the user name.
TEST_F(StartkeeperProcessTest, UrlsWhoseAuthorityLooksLikeAHostAndPortKeepTheirPasswordOutOfTheLog) {
  const struct {
    const char* url;
    const char* secret;
  } cases[] = {
      {"https://carlink:/Empty-port-pw@ups.local:8444/api", "Empty-port-pw"},
      {"https://admin:4711/Digits-first-pw@ups.local:8444/api", "Digits-first-pw"},
      {"https://https://carlink:Twice-pw@ups.local:8444/api", "Twice-pw"},
      {"https://carlink:At@x/Tail-pw-6@ups.local:8444/api", "Tail-pw-6"},
      {"https://me@corp.com:2024/Mail-pw-7@ups.local:8444/api", "Mail-pw-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    logFile_ = dir_.file(std::string("startkeeper-") + c.secret + ".log");
    writeViConfig(R"({"session": {"start": "started"}, "invocation_urls": {)"
                  R"("ZEPLO-IoTConfig.COVCS": "https://vcs.local:8443",)"
                  R"("ZEPLO-IoTConfig.COVersionServer": ")" + std::string(c.url) + R"("}})");
    start({"-VCCONFIG=" + kx_corVane::testing::vcConfigFor(broker_->port()),
           "-EHC_ADDRESS=" + healthConnector_.address(), "--log-level=trace"});
    ASSERT_NO_FATAL_FAILURE(registered());
    ASSERT_TRUE(logged("VersionServer Info Url has been published!"));
    expectCleanSigterm();
    EXPECT_NE(log().find("VersionServer Info url sent is - https://ups.local:8444/api"), std::string::npos);
    for (const std::string& file : {logFile_, outFile_}) {
      std::istringstream lines(readFile(file));
      for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    }
  }
}

TEST_F(StartkeeperProcessTest, KoffDisconnectsAndEndsTheWorkersAndKonConnectsAgain) {
  start();
  ASSERT_NO_FATAL_FAILURE(registered());
  ASSERT_TRUE(logged("CorvaneHealthConnectorClient: Running && Doing Work."));
  ASSERT_TRUE(logged("StKp is connected to the Vehicle Connector"));
  // startkeeper's MQTT client leaves the broker (its service id is the client
  // id; the broker words it by whether the DISCONNECT or the close came
  // first); earlier cases of the suite left the same broker already.
  const auto leaves = [] {
    const std::string text = readFile(brokerLog());
    return occurrences(text, "Client %corvane_startkpr disconnected") +
           occurrences(text, "Client %corvane_startkpr closed its connection");
  };
  const auto leftBefore = leaves();
  ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KOFF));
  ASSERT_TRUE(healthConnector_.waitForMessages(0, 2, 10s));
  EXPECT_EQ(healthConnector_.received(0)[1].bytes, kKoffAnswer);
  EXPECT_TRUE(logged("VICN info Stop -> 0"));
  EXPECT_TRUE(edge_testing::eventually([&] { return leaves() > leftBefore; }, 10s))
      << readFile(brokerLog());
  EXPECT_TRUE(logged("In KOFF state, ready to Shutdown"));
  // No liveness line once KOFF is through.
  const auto liveness = [this] { return occurrences(log(), "Running && Doing Work."); };
  const auto afterKoff = liveness();
  EXPECT_FALSE(edge_testing::eventually([&] { return liveness() > afterKoff; }, 2500ms));

  ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KON));
  ASSERT_TRUE(healthConnector_.waitForMessages(0, 3, 15s));
  EXPECT_EQ(healthConnector_.received(0)[2].bytes, bytes({0x12, 0x02, 0x08, 0x02}));
  EXPECT_TRUE(logged("KPI-0001 kON Received, "));
  expectCleanSigterm();
}

TEST_F(StartkeeperProcessTest, FullPrivacyHoldsBackTheRequestsUntilItEnds) {
  Peer vehicle(broker_->port());
  ASSERT_TRUE(vehicle.connect());
  start();
  ASSERT_NO_FATAL_FAILURE(registered());
  // Published before the first pass asks (it waits 5 seconds first).
  ASSERT_TRUE(logged("Registered topic: jux/v1/vehicle/connectivity/privacy/modes"));
  jux::v0_0_2::PrivacyModes modes;
  modes.set_isfullprivacymodeactive(true);
  ASSERT_NE(vehicle.publish("jux/v1/vehicle/connectivity/privacy/modes", modes.SerializeAsString(), "custom://"), -1);
  ASSERT_TRUE(logged("Cannot invoke GetInvocationUrls since Full Privacy Mode is Activated", 10s));
  EXPECT_EQ(log().find("GetInvocationUrl ZEPLO"), std::string::npos);

  modes.set_isfullprivacymodeactive(false);
  ASSERT_NE(vehicle.publish("jux/v1/vehicle/connectivity/privacy/modes", modes.SerializeAsString(), "custom://"), -1);
  EXPECT_TRUE(logged("GetInvocationUrl ZEPLO-IoTConfig.COVCS", 15s));
  EXPECT_TRUE(logged("GetInvocationUrl ZEPLO-IoTConfig.COVersionServer", 5s));
  expectCleanSigterm();
}

TEST_F(StartkeeperProcessTest, RegistersAgainAndSubscribesAgainAfterRestarts) {
  start();
  ASSERT_NO_FATAL_FAILURE(registered());
  ASSERT_TRUE(logged("Registered topic: jux/v1/vehicle/staticdata/vin"));

  const std::string address = healthConnector_.address();
  healthConnector_.stop();
  ASSERT_TRUE(healthConnector_.start(address));
  ASSERT_TRUE(healthConnector_.waitForMessages(1, 1, 20s));
  EXPECT_EQ(healthConnector_.registration(1), "vexa_StartKeeper");
  EXPECT_EQ(notify_.receive(10s).value_or(""), "READY=1");

  // Wait for the update-server message so that the VCS one below follows the URL.
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return kx_corVane::testing::retainedAsRead(broker_->port(), kUpsTopic).rfind("1 ", 0) == 0; }, 15s));
  ASSERT_TRUE(broker_->restart());
  // The SDK reconnects by itself and startkeeper subscribes again: a VIN sent
  // afterwards is handled (sent again until it is, since it is not retained).
  Peer vehicle(broker_->port());
  ASSERT_TRUE(edge_testing::eventually([&] { return vehicle.connect(); }, 15s));
  ASSERT_TRUE(vehicle.subscribe(kVcsTopic));
  jux::v0_0_2::String vin;
  vin.set_value("TESTVIN0000000002");
  EXPECT_TRUE(edge_testing::eventually(
      [&] {
        vehicle.publish("jux/v1/vehicle/staticdata/vin", vin.SerializeAsString(), "custom://");
        std::this_thread::sleep_for(300ms);  // paces the resends
        for (const auto& received : vehicle.receivedOn(kVcsTopic)) {
          if (received.payload.find("TESTVIN0000000002") != std::string::npos) return true;
        }
        return false;
      },
      30s));
  expectCleanSigterm();
}

TEST_F(StartkeeperProcessTest, HelpAndANumericVinTopicStopBeforeAnythingIsConnected) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-Help"}, std::vector<std::string>{"-VINTOPIC=123"}}) {
    SCOPED_TRACE(arguments[0]);
    start(arguments);
    EXPECT_EQ(process_->waitForExit(10s), 0);
    EXPECT_NE(readFile(outFile_).find("Example : -VINTOPIC=TOPIC1"), std::string::npos);
  }
  EXPECT_EQ(healthConnector_.streamCount(), 0u);
}

TEST_F(StartkeeperProcessTest, SigtermNeverHangs) {
  struct Case {
    const char* name;
    bool healthConnectorUp;
    const char* viConfig;  // null: the default of the fixture
    bool konWithSigterm;
  };
  const Case cases[] = {
      {"no health connector", false, nullptr, false},
      {"session stuck in starting", true, R"({"session": {"start": "starting", "starting_seconds": 600}})", false},
      {"KON together with SIGTERM", true, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.viConfig != nullptr) writeViConfig(c.viConfig);
    if (!c.healthConnectorUp) healthConnector_.stop();
    start();
    if (c.healthConnectorUp) {
      ASSERT_NO_FATAL_FAILURE(registered());
      if (c.viConfig != nullptr) {
        ASSERT_TRUE(logged("Sleeping for 1000ms"));
      }
    } else {
      ASSERT_TRUE(logged("not succeeded"));
    }
    if (c.konWithSigterm) {
      ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KON));
    }
    expectCleanSigterm();
    TearDown();
    SetUp();
  }
}

}  // namespace
