// The health client against the simulated health connector, the VI connector
// stand-in and a vehicle connector client that counts what it is asked.
#include "startkeeper/health_client/corvane_health_connector_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <set>
#include <string>
#include <thread>

#include <vi_connector/testing.h>

#include "common/logging/testing/captured_messages.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "sim/health_connector/health_connector.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/vi_client/corvane_vi_connector_client.h"
#include "startkeeper/vi_client/tests/fake_vc_client.h"
#include "testing/eventually.h"
#include "testing/notify_socket.h"
#include "testing/temp_dir.h"

namespace jux::automotive::host {
namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using kx_corVane::CorvaneVIConnectorClient;
using kx_corVane::HealthState;
namespace vt = vi_connector::testing;

// Builds a string from the given values, one char each, so expected encoded messages can be
// compared byte for byte with what the server received.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Expected first message on every stream; its name part must equal the clientName that startClient
// passes.
const std::string kRegistration = bytes({0x0A, 0x12, 0x0A, 0x10}) + "vexa_StartKeeper";
// Expected answers to a KON and a KOFF; the two differ only in their last byte.
const std::string kKonAnswer = bytes({0x12, 0x02, 0x08, 0x02});
const std::string kKoffAnswer = bytes({0x12, 0x02, 0x08, 0x01});

// Counts recorded VI connector calls of that name from every thread; calls are cleared only in
// SetUp, so counts grow through a test.
std::size_t callCount(const std::string& name) {
  std::size_t n = 0;
  for (const auto& call : vt::Calls()) n += call.name == name ? 1 : 0;
  return n;
}

// Each test gets its own simulated health connector on a free port, a notify socket in a temporary
// directory, and one cancellation source shared by the VI client and the health client.
class HealthClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any client exists so that every client log line reaches log_.
    logging::testing::installProcessLogger("StKp");
    ::setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
    ::unsetenv("VI_CONNECTOR_CONFIG");
    // Scripts and recorded calls are process-wide, so both are cleared before this test's scripts
    // are set.
    vt::ClearScripts();
    vt::ClearCalls();
    // URLs never arrive: the URL worker keeps asking.
    vt::ScriptOperation(CorvaneVIConnectorClient::kVcsOperation, {vt::UrlAnswer{3, "", 0ms}, {}, false});
    // With both operations failing the same way, neither URL ever arrives during the test unless
    // it scripts them anew.
    vt::ScriptOperation(CorvaneVIConnectorClient::kVersionServerOperation, {vt::UrlAnswer{3, "", 0ms}, {}, false});
    // HealthState is a process-wide singleton that KOFF and stop set to 0, so each test starts
    // from 1 again.
    HealthState::instance().set(1);
    // Port 0 lets the system pick a free port; address_ holds the real one so a test can restart
    // the server on it.
    ASSERT_TRUE(server_.start("127.0.0.1:0"));
    address_ = server_.address();
  }
  // The health client goes first because it borrows the gRPC client, which must outlive it; the
  // server stops only after both.
  void TearDown() override {
    client_.reset();
    grpc_.reset();
    server_.stop();
    vt::ClearScripts();
    HealthState::instance().set(1);
    ::unsetenv("NOTIFY_SOCKET");
  }

  CorvaneHealthConnectorClient& startClient(const std::string& address, HealthClientTiming timing = {}) {
    grpc_client_core::ClientConfig config;
    // Errors reported by the gRPC client are ignored; tests look at the log and the server
    // instead.
    grpc_ = grpc_client_core::makeGrpcClient(address, config, [](auto, const std::string&) {});
    auto vi = std::make_unique<CorvaneVIConnectorClient>(settings_, vc_, source_,
                                                         kx_corVane::VIConnectorClientTiming{10ms, 30, 200ms});
    // Kept before ownership moves into client_; valid only while client_ lives.
    vi_ = vi.get();
    client_ = std::make_unique<CorvaneHealthConnectorClient>(grpc_, vc_, std::move(vi), "vexa_StartKeeper", config,
                                                             source_, timing);
    // The address is set before setSettings copies the settings, and start comes last, once the
    // client holds its settings.
    settings_.ehcAddress = address;
    client_->setSettings(settings_);
    client_->start();
    return *client_;
  }
  // Waits in the order the client works: registration on stream 0, then READY=1 on the notify
  // socket, then the vehicle connector connect.
  void startRegistered() {
    startClient(address_);
    ASSERT_TRUE(server_.waitForMessages(0, 1, 10s));
    ASSERT_EQ(notify_.receive(10s).value_or(""), "READY=1");
    // The vehicle connector client is connected right after READY=1.
    ASSERT_TRUE(eventually([&] { return vc_->connects >= 1; }));
  }
  // The n-th message on stream 0 (0 is the registration).
  std::string message(std::size_t n, std::size_t stream = 0) {
    if (!server_.waitForMessages(stream, n + 1, 10s)) return "<none>";
    return server_.received(stream)[n].bytes;
  }

  // The directory is declared before the socket so it exists when the socket is made and is
  // removed after it.
  edge_testing::TempDir dir_{"sknotify"};
  edge_testing::NotifySocket notify_{dir_.file("sock")};
  sim::HealthConnector server_;
  std::string address_;
  kx_corVane::startKeepConfig settings_;
  std::shared_ptr<kx_corVane::testing::FakeVCClient> vc_ = std::make_shared<kx_corVane::testing::FakeVCClient>();
  std::shared_ptr<CancellationTokenSource> source_ = CancellationTokenSource::create();
  std::unique_ptr<grpc_client_core::IGrpcClient> grpc_;
  std::unique_ptr<CorvaneHealthConnectorClient> client_;
  CorvaneVIConnectorClient* vi_ = nullptr;  // owned by client_
  logging::testing::CapturedMessages log_;
};

TEST_F(HealthClientTest, RegistersOnEveryStreamWithReadyAndKeepsOneUrlWorker) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  EXPECT_EQ(message(0), kRegistration);
  EXPECT_TRUE(log_.contains("Connected StKp to EHC on endpoint(IP and port) " + address_));
  EXPECT_TRUE(eventually([&] { return vc_->connects == 1; }));
  // Two requests show the URL worker is looping before the server goes away.
  ASSERT_TRUE(eventually([] { return callCount("GetInvocationUrl") >= 2; }));

  // The health connector restarts on its port: a new stream, registered again.
  const std::string address = address_;
  // Restarting on the same address makes the client open a second stream, index 1, on which it
  // must register again.
  server_.stop();
  ASSERT_TRUE(server_.start(address));
  ASSERT_TRUE(server_.waitForStreams(2, 15s));
  EXPECT_EQ(message(0, 1), kRegistration);
  EXPECT_EQ(notify_.receive(10s).value_or(""), "READY=1");
  // One connect per registration: the first stream gave 1, the new one gives 2.
  EXPECT_TRUE(eventually([&] { return vc_->connects == 2; }));

  // The worker of the first registration still asks; no second one was started.
  const auto before = callCount("GetInvocationUrl");
  ASSERT_TRUE(eventually([&] { return callCount("GetInvocationUrl") >= before + 2; }));
  // Thread ids of all URL requests, before and after the restart; a single id means one worker
  // thread made every request.
  std::set<std::thread::id> askers;
  for (const auto& call : vt::Calls()) {
    if (call.name == "GetInvocationUrl") askers.insert(call.thread);
  }
  EXPECT_EQ(askers.size(), 1u);
}

// Message indices: 0 is the registration; with no signal the heartbeat answer is 1; KON's answer
// is 2 and its heartbeat answer 3; KOFF's answer is 4 and its heartbeat answer 5.
TEST_F(HealthClientTest, AnswersEveryHeartbeatWithAnEmptyNameInEveryState) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  // The same expected answer in every state.
  const std::string answer = bytes({0x1A, 0x02, 0x10, 0x2A});
  std::size_t n = 1;
  for (int signal : {0, static_cast<int>(HealthMessages::V1::KON), static_cast<int>(HealthMessages::V1::KOFF)}) {
    SCOPED_TRACE(signal);
    if (signal != 0) {
      ASSERT_TRUE(server_.sendStateChange(signal));
      ++n;  // its answer
    }
    // The heartbeat carries another name, yet the expected answer stays the same.
    ASSERT_TRUE(server_.sendHeartbeat("someone_else", 42));
    EXPECT_EQ(message(n), answer);
    ++n;
  }
  EXPECT_TRUE(log_.contains("CorvaneHealthConnectorClient: Received Heartbeat request"));
  EXPECT_TRUE(log_.contains("Heartbeat reponse sent successfully to EHC, EHC in Connected state"));
}

TEST_F(HealthClientTest, KonTwiceConnectsAndAnswersTwiceWithOneTimingLine) {
  // Both URLs arrive, so the URL worker ends and every KON pass runs itself.
  vt::ScriptOperation(CorvaneVIConnectorClient::kVcsOperation, {vt::UrlAnswer{0, "https://vcs.local:8443", 0ms}, {}, false});
  vt::ScriptOperation(CorvaneVIConnectorClient::kVersionServerOperation,
                      {vt::UrlAnswer{0, "https://ups.local:8444/api", 0ms}, {}, false});
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  ASSERT_TRUE(eventually([] { return callCount("GetInvocationUrl") >= 2; }));
  const std::string bothIn = "Both URLS(VCSInfoURLs &&  isVersionServerUrl)  Received";
  // Waits until the worker has logged that both URLs are in.
  ASSERT_TRUE(log_.waitFor(bothIn));
  // The worker logs that line within its pass; a pass of our own starts once
  // the worker's has ended, so that each KON below finds none running.
  ASSERT_TRUE(vi_->runClient());
  // Round 1 expects the KON answer as message 1 and 2 connects; round 2 expects message 2 and 3
  // connects.
  for (std::size_t round = 1; round <= 2; ++round) {
    const auto passes = log_.count(bothIn);
    ASSERT_TRUE(server_.sendStateChange(HealthMessages::V1::KON));
    EXPECT_EQ(message(round), kKonAnswer);
    EXPECT_EQ(vc_->connects, static_cast<int>(round) + 1);  // the registration's and this one
    EXPECT_EQ(log_.count(bothIn), passes + 1);  // this KON's VI pass
  }
  // Counts lines that begin with the KPI text; two KONs still give one line, since it is written
  // only once per process.
  std::size_t timing = 0;
  for (const auto& text : log_.messages()) timing += text.rfind("KPI-0001 kON Received, ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(timing, 1u);
  // KON leaves the health state at 1.
  EXPECT_EQ(HealthState::instance().get(), 1);
}

TEST_F(HealthClientTest, KoffBeforeAnyKonDisconnectsBothAndEndsBothWorkers) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  // Waits for the liveness worker's line, so that both workers are known to run before the KOFF.
  ASSERT_TRUE(log_.waitFor("CorvaneHealthConnectorClient: Running && Doing Work."));
  ASSERT_TRUE(eventually([] { return callCount("GetInvocationUrl") >= 1; }));
  ASSERT_TRUE(server_.sendStateChange(HealthMessages::V1::KOFF));
  EXPECT_EQ(message(1), kKoffAnswer);
  EXPECT_EQ(vc_->disconnects, 1);
  // "Stop" is a VI connector call and is counted from its recorded calls.
  EXPECT_TRUE(eventually([] { return callCount("Stop") >= 1; }));
  EXPECT_TRUE(log_.waitFor("In KOFF state, ready to Shutdown"));  // the switch state goes to 0 after the answer
  EXPECT_EQ(HealthState::instance().get(), 0);
  // A second KOFF is still answered, as message 2.
  ASSERT_TRUE(server_.sendStateChange(HealthMessages::V1::KOFF));
  EXPECT_EQ(message(2), kKoffAnswer);
  std::size_t timing = 0;
  for (const auto& text : log_.messages()) timing += text.rfind("KPI-0003 kOFF RECEIVED, ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(timing, 1u);

  // Both workers have ended: no liveness line, no request any more.
  std::this_thread::sleep_for(200ms);  // lets a pass that was under way finish
  // Cleared so only lines after this point count.
  log_.clear();
  const auto asked = callCount("GetInvocationUrl");
  // 2.5 s covers more than two liveness periods of the default 1 s, so a running liveness worker
  // would log within it.
  EXPECT_FALSE(log_.waitFor("CorvaneHealthConnectorClient: Running && Doing Work.", 2500ms));
  EXPECT_EQ(callCount("GetInvocationUrl"), asked);
}

// Rows: signals 0, INT_MIN and INT_MAX are warned about, while 7 is not; none of them gets an
// answer.
TEST_F(HealthClientTest, UnknownSignalsAndMessagesAreNotAnswered) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  const struct {
    int signal;
    bool warned;
  } rows[] = {{0, true}, {INT_MIN, true}, {INT_MAX, true}, {7, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    log_.clear();
    // The index the next message will take; when the signal got no answer, the heartbeat answer
    // lands exactly there.
    const auto next = server_.received(0).size();
    ASSERT_TRUE(server_.sendStateChange(row.signal));
    // A heartbeat afterwards: its answer is the next message, so nothing came before it.
    ASSERT_TRUE(server_.sendHeartbeat("x", 1));
    EXPECT_EQ(message(next), bytes({0x1A, 0x02, 0x10, 0x01}));
    EXPECT_EQ(log_.contains("HealthConnectorClient: ignored unknown health connector signal"), row.warned);
  }
  const auto count = server_.received(0).size();
  // An empty message is logged as unknown and the stream stays usable: the next heartbeat, id 2,
  // is still answered at index count.
  ASSERT_TRUE(server_.sendBytes(""));
  EXPECT_TRUE(log_.waitFor("CorvaneHealthConnectorClient: ignored unknown health connector message"));
  ASSERT_TRUE(server_.sendHeartbeat("x", 2));
  EXPECT_EQ(message(count), bytes({0x1A, 0x02, 0x10, 0x02}));
}

TEST_F(HealthClientTest, WithoutAHealthConnectorItRetriesAndStartsNoUrlWorker) {
  const std::string address = address_;
  server_.stop();
  HealthClientTiming timing;
  // A 1 s pause lets two failed attempts happen well within the 15 s wait.
  timing.registrationRetryPause = 1s;
  startClient(address, timing);
  const std::string warning = "Connection attempt of StKp to EHC on endpoint(IP and port) " + address + " not succeeded";
  ASSERT_TRUE(log_.waitForCount(warning, 2, 15s));
  // No READY=1 and no VI connector Start, since no registration succeeded.
  EXPECT_FALSE(notify_.receive(100ms).has_value());
  EXPECT_EQ(callCount("Start"), 0u);
  EXPECT_EQ(vc_->connects, 0);
  // The liveness worker runs regardless, about once a second.
  EXPECT_TRUE(log_.waitForCount("CorvaneHealthConnectorClient: Running && Doing Work.", 2, 5s));

  // The timing line of both interfaces, once events 2 and 3 have come.
  client_->update(kx_corVane::VcConnected);
  EXPECT_FALSE(log_.containsText("KPI-0003 All Ifcs Running "));
  client_->update(kx_corVane::ViSessionStarted);
  EXPECT_TRUE(log_.containsText("KPI-0003 All Ifcs Running "));
}

TEST_F(HealthClientTest, StopAnswersKoffCancelsAndAKonAfterwardsCannotUndoIt) {
  ASSERT_NO_FATAL_FAILURE(startRegistered());
  // stop answers KOFF as message 1, cancels the source, disconnects the vehicle connector once and
  // sets the health state to 0.
  client_->stop();
  EXPECT_EQ(message(1), kKoffAnswer);
  EXPECT_TRUE(source_->isCancelled());
  EXPECT_EQ(vc_->disconnects, 1);
  EXPECT_EQ(HealthState::instance().get(), 0);
  EXPECT_TRUE(log_.contains("StartKeeper HealthConnectorClient: cancelling execution"));
  EXPECT_TRUE(log_.contains("CorvaneHealthConnectorClient:Stop Finishing Shutdown"));

  const int connects = vc_->connects;
  // A KON after stop finds the program stopping and leaves the source cancelled and the connect
  // count unchanged.
  ASSERT_TRUE(server_.sendStateChange(HealthMessages::V1::KON));
  EXPECT_TRUE(log_.waitFor("StartKeeper HealthConnectorClient: kON received while shutting down, ignored"));
  EXPECT_TRUE(source_->isCancelled());
  EXPECT_EQ(vc_->connects, connects);
  // A KOFF is still answered, without the disconnect work.
  ASSERT_TRUE(server_.sendStateChange(HealthMessages::V1::KOFF));
  EXPECT_EQ(message(2), kKoffAnswer);
  EXPECT_EQ(vc_->disconnects, 1);
  client_->stop();  // a second signal: no second answer, nothing hangs
}

// Without a stream there is nothing to answer the KOFF, so stop's wait for its answer is bounded
// by the 1 s default shutdownAnswerLimit.
TEST_F(HealthClientTest, StopNeverWaitsLongForAStalledOrMissingStream) {
  const std::string address = address_;
  server_.stop();
  startClient(address);
  ASSERT_TRUE(log_.waitFor("Connection attempt of StKp to EHC on endpoint(IP and port) " + address + " not succeeded"));
  // The 3 s bound covers stop and the destructor together.
  const auto began = std::chrono::steady_clock::now();
  client_->stop();
  client_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(source_->isCancelled());
}

}  // namespace
}  // namespace jux::automotive::host
