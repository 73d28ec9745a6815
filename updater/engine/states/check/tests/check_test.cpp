// The check against the simulated update backend (mutual TLS with the HSM
// stand-in's identity) and the simulated deployd.
#include "updater/engine/states/check/check.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <vector>

#include "sim/deployd/deployd.h"
#include "sim/update_backend/update_backend.h"
#include "testing/free_port.h"
#include "testing/test_cert.h"
#include "updater/backend/api/deployments/manifest_http_client.h"
#include "updater/backend/api/report/report_http_client.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/diagnostics/measurement.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::State;
using updater::states::check::Check;
using updater::states::context::Update;
using updater::states::context::UpdateContext;
using updater::states::state_orchestrator::schedule::Execution;
using updater::vehicle_connector::vehicle_state::VehicleState;

// The PKI fixture creates the backend simulator under the identity "backend"; the installer
// reaches the deployd simulator through its socket path.
struct Peers : updater::backend_testing::BackendPki {
  std::unique_ptr<sim::UpdateBackend> backend = server("backend");
  sim::Deployd deployd;
};

// An update list of modules given as (name, version).
std::string list(const std::vector<std::pair<std::string, std::string>>& modules) {
  std::string text = R"({"modules":[)";
  for (const auto& [name, version] : modules) {
    // Only the first module is appended while the text still ends in '[', so a comma goes before
    // every later entry: two modules give "[{...},{...}]".
    if (text.back() != '[') text += ",";
    text += R"({"name":")" + name + R"(","version":")" + version +
            R"(","downloader":{"Oci":{"registry":"reg/)" + name + R"(@sha256:aa","credentials":{"server":"reg",)"
            R"("username":"u","password":"p"},"imageId":"sha256:i)" + name + R"("}},"installer":{"corVane":{}}})";
  }
  // An empty vector gives "{"modules":[],"header":...}", which is a valid list with no modules.
  return text + R"(],"header":{"modules":{"hash":"h"}}})";
}

// The script for the manifest path: status 200, a JSON body and the update_id the simulator
// answers with; one test erases that key to get an answer without an id.
nlohmann::json listAnswer(const std::string& body, const std::string& updateId = "u-1") {
  return {{"status", 200}, {"content_type", "application/json"}, {"body", body}, {"update_id", updateId}};
}

// The injected sleeper returns this finished awaitable, so each retry pause is recorded but costs
// no time.
asio::awaitable<void> noWait() { co_return; }

class CheckState : public updater::backend_testing::PeersSuite<Peers> {
 protected:

  void SetUp() override {
    PeersSuite::SetUp();
    // Each test starts from empty scripts for both simulators and zeroed diagnostics, so answers
    // and measurements set by an earlier test don't leak in.
    peers().backend->setScript(nlohmann::json::object());
    peers().deployd.setScript(nlohmann::json::object());
    updater::diagnostics::resetForTesting();
  }

  // A check over the backend at `baseUrl` and deployd at `socket`.
  std::unique_ptr<Check> makeCheck(const std::string& baseUrl, const std::string& socket) {
    auto api = cryptoapi_sys::FfiCryptoApi::create();
    const cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
    auto client = updater::http_client::cryptoapi::container_update_trustzone(updater::settings::Settings{}, store);
    // The error's whole chain is thrown, which fails the calling test with the reason the TLS
    // client could not be built.
    if (!client) throw std::runtime_error(client.error().chain());
    // The URL watch is kept in the fixture together with its sender; the manifest and report
    // clients read the base URL from the same receiver.
    m_url.emplace(updater::runtime::makeWatch(*updater::url::Url::parse(baseUrl)));
    const auto urlReceiver = m_url->second;
    // The manifest path appears again in the error text the unreachable-backend test expects, and
    // only the backend root certificate is trusted.
    auto manifest = std::make_shared<updater::api::deployments::ManifestHttpClient>(
        urlReceiver, "/vehicle/manifest?baseline=abc", std::nullopt, *client,
        edge_testing::readBytes(peers().file("backend_root.cert.der")), false, m_pool);
    // Progress reports from this client go to "/vehicle/report/update/<id>/progress", which the
    // parse test counts with requestsTo.
    auto report = std::make_shared<updater::api::report::ReportHttpClient>(
        *client, updater::states::BackendInfo{urlReceiver, "VIN1", std::nullopt}, "abc", m_pool);
    auto installer = std::make_shared<updater::installer::corvane::Corvane>(
        std::make_shared<updater::installer::corvane::LocalCorvaneConnector>(socket, m_pool));
    // The 7200 s update interval and the 600 s failure interval are the values the tests read back
    // as next.time->duration to tell a completed or refused check from a failed one.
    return std::make_unique<Check>(Check::Parts{installer, report, manifest, m_vehicle.second, 7200s, 600s,
                                                [this](std::chrono::steady_clock::duration wait) {
                                                  // Waits are recorded in the order the retry policies
                                                  // ask for them, so tests can compare the whole
                                                  // backoff sequence.
                                                  m_waits.push_back(wait);
                                                  return noWait();
                                                }});
  }
  std::unique_ptr<Check> makeCheck() { return makeCheck(peers().backend->url(), peers().deployd.socketPath()); }

  // Runs one execute on a fresh io_context until it finishes. io.run returns only after the
  // spawned coroutine completes, so result is set before it is read, and context outlives the run
  // because run blocks until then.
  Execution run(const Check& check, const UpdateContext& context) {
    asio::io_context io;
    std::optional<Execution> result;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await check.execute(context); }, asio::detached);
    io.run();
    return std::move(*result);
  }
  // The check reads the vehicle state through the receiver in Parts, so a send here takes effect
  // on the next run.
  void setVehicle(VehicleState state) { m_vehicle.first.send(state); }

  // Installs the modules in deployd, as an earlier reconciliation would.
  void install(const std::vector<std::pair<std::string, std::string>>& modules) {
    updater::installer::ModuleDescriptors descriptors;
    for (const auto& [name, version] : modules) descriptors.push_back({name, version, "img", "{}", 1, false});
    updater::installer::corvane::Corvane installer(
        std::make_shared<updater::installer::corvane::LocalCorvaneConnector>(peers().deployd.socketPath(), m_pool));
    asio::io_context io;
    bool written = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { written = (co_await installer.set_state(descriptors)).has_value(); },
                   asio::detached);
    io.run();
    ASSERT_TRUE(written);
  }
  // The simulator keeps every request of the suite, so callers count before and after a run to
  // isolate the requests that run made.
  static std::vector<nlohmann::json> requestsTo(const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& r : peers().backend->requests()) {
      if (r["path"] == path) found.push_back(r);
    }
    return found;
  }

  // Two threads serve the HTTP and socket clients while each run blocks on its own io_context.
  asio::thread_pool m_pool{2};
  std::optional<std::pair<updater::runtime::WatchSender<updater::url::Url>, updater::runtime::WatchReceiver<updater::url::Url>>>
      m_url;
  // The starting state lets the check through; the gate test shows that the third field set means
  // full privacy and that the first two must both be true.
  std::pair<updater::runtime::WatchSender<VehicleState>, updater::runtime::WatchReceiver<VehicleState>> m_vehicle =
      updater::runtime::makeWatch(VehicleState{true, true, false});
  // The pauses are recorded in order across runs; one test clears the list between two runs so
  // that only the second run's pauses are counted.
  std::vector<std::chrono::steady_clock::duration> m_waits;
};

// Only name and version are set, which is enough for the comparisons against Unchanged entries
// below.
Module listed(const std::string& name, const std::string& version) {
  Module m;
  m.name = name;
  m.version = version;
  return m;
}

// A pending update "previous" with module name at version 9, plus both flags, so tests can see the
// context pass through unchanged or carry its flags into the new one.
UpdateContext contextWithUpdate(const std::string& name) {
  UpdateContext context;
  context.update = Update{};
  context.update->desired_state.update_id = "previous";
  context.update->desired_state.modules.push_back(listed(name, "9"));
  context.first_flag = 1;
  context.second_flag = 2;
  return context;
}

// Every refused case returns to Ready with the context untouched, schedules the next check after
// the update interval rather than the failure interval, and sends no request. Privacy decides the
// log line whatever the other two fields hold.
TEST_F(CheckState, TheVehicleStateGatesTheCheckAndPrivacyWins) {
  struct Case {
    VehicleState state;
    const char* line;
  };
  const Case cases[] = {
      {{true, true, true}, "FullPrivacy activated. Returning to Ready"},
      {{false, false, true}, "FullPrivacy activated. Returning to Ready"},
      {{false, true, false}, "Check not allowed in current Vehicle state"},
      {{true, false, false}, "Check not allowed in current Vehicle state"},
      {{false, false, false}, "Check not allowed in current Vehicle state"},
  };
  const auto check = makeCheck();
  const auto context = contextWithUpdate("x");
  for (const auto& c : cases) {
    updater::log::CaptureLog log;
    setVehicle(c.state);
    // The count taken before the run shows that the backend received no request from this run.
    const auto before = peers().backend->requests().size();
    auto next = run(*check, context);
    EXPECT_TRUE(next.state.is<State::Ready>());
    EXPECT_EQ(next.context, context);
    ASSERT_TRUE(next.time);
    EXPECT_EQ(next.time->duration, 7200s);
    EXPECT_EQ(log.texts(updater::log::Level::Info), std::vector<std::string>{c.line});
    EXPECT_EQ(peers().backend->requests().size(), before);
  }
}

// The backend URL carries a password, which no line names: the URLs in the
// lines and in the error's chain are written without user information.
TEST_F(CheckState, AnUnreachableBackendIsAskedFiveTimesThenTheCheckFails) {
  // The free port has no listener, so every attempt fails to connect. The expected behaviour is
  // five attempts with four pauses of 5 s, 25 s, 120 s and 120 s, then a single error and the 600
  // s failure interval.
  updater::log::CaptureLog log;
  const std::string url = "https://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort());
  const auto check = makeCheck("https://vantor:Pw-5d2@" + url.substr(8), peers().deployd.socketPath());
  const auto context = contextWithUpdate("x");
  auto next = run(*check, context);
  // No record at any level may contain the password.
  for (const auto& record : log.records()) EXPECT_EQ(record.text.find("Pw-5d2"), std::string::npos) << record.text;

  // One "Loading" line per attempt.
  EXPECT_EQ(log.count("Loading update manifest from server: " + url), 5u);
  EXPECT_EQ(m_waits, (std::vector<std::chrono::steady_clock::duration>{5s, 25s, 120s, 120s}));
  // The four failures that are retried only warn; the fifth becomes the single error checked
  // below.
  EXPECT_EQ(log.count("Operation 'check for update' failed: "), 4u);
  const auto errors = log.texts(updater::log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  // The whole chain: the outermost message and its causes.
  EXPECT_TRUE(errors[0].starts_with("Checking: error sending request for url (" + url +
                                    "/vehicle/manifest?baseline=abc): Couldn't connect to server: "))
      << errors[0];
  EXPECT_TRUE(next.state.is<State::Ready>());
  EXPECT_EQ(next.context, context);
  EXPECT_EQ(next.time->duration, 600s);
}

// The body "{}" lacks "modules". With an update id, a progress report carrying "Failed to parse
// UpdateList" is sent, and a refused report only adds a warning. Without an id, nothing is sent
// and a warning names the reason. Every case still ends in Ready after the failure interval.
TEST_F(CheckState, AnUnparsableListIsReportedWhenItNamesAnUpdate) {
  struct Case {
    const char* name;
    std::string updateId;
    int reportStatus;
    std::size_t reports;
    const char* warning;
  };
  const Case cases[] = {
      {"with an update id", "u-9", 200, 1, nullptr},
      {"the report refused", "u-9", 500, 1, "Cannot report progress: "},
      {"without an update id", "", 200, 0, "Could not parse UpdateList and received no update ID"},
  };
  const auto check = makeCheck();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater::log::CaptureLog log;
    auto answer = listAnswer("{}", c.updateId);
    // With the key erased, the simulator answers without an update id.
    if (c.updateId.empty()) answer.erase("update_id");
    peers().backend->setScript({{"manifest", answer}, {"reports", {{"status", c.reportStatus}}}});
    const auto before = requestsTo("/vehicle/report/update/u-9/progress").size();
    auto next = run(*check, UpdateContext{});

    // The difference from the count taken before the run is this run's reports only.
    const auto reports = requestsTo("/vehicle/report/update/u-9/progress");
    ASSERT_EQ(reports.size() - before, c.reports);
    if (c.reports) {
      EXPECT_EQ(reports.back()["body"],
                R"({"overall_error":"Failed to parse UpdateList","download_result":[],"install_result":[]})");
    }
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning));
    }
    EXPECT_EQ(log.texts(updater::log::Level::Error),
              std::vector<std::string>{"Checking: Failed to parse UpdateList: missing field `modules` at line 1 column 2"});
    EXPECT_TRUE(next.state.is<State::Ready>());
    EXPECT_EQ(next.time->duration, 600s);
  }
}

// Installed a 1 and old 3 against a listed a 1 and b 2 yield Unchanged a, Add b and Remove old 3.
// The new update carries the backend's id "u-2" while the context's flags are kept. A successful
// check uses the update interval and makes no pauses.
TEST_F(CheckState, ASuccessfulCheckHandsItsChangesToReconcile) {
  updater::log::CaptureLog log;
  ASSERT_NO_FATAL_FAILURE(install({{"a", "1"}, {"old", "3"}}));
  peers().backend->setScript({{"manifest", listAnswer(list({{"a", "1"}, {"b", "2"}}), "u-2")}});
  const auto check = makeCheck();
  const auto before = contextWithUpdate("x");
  auto next = run(*check, before);

  ASSERT_TRUE(next.state.is<State::Reconcile>()) << next.state.displayName();
  EXPECT_EQ(next.time->duration, 7200s);
  ASSERT_TRUE(next.context.update);
  const auto& update = *next.context.update;
  EXPECT_EQ(update.desired_state.update_id, "u-2");
  ASSERT_EQ(update.desired_state.modules.size(), 2u);
  const auto& a = update.desired_state.modules[0];
  const auto& b = update.desired_state.modules[1];
  ChangeSet expected;
  // a and b are taken from the received desired state, so the expected changes hold the modules
  // exactly as parsed, including their downloader fields.
  expected.changes = {ChangeType::Unchanged{a}, ChangeType::Add{b}, ChangeType::Remove{"old", "3"}};
  EXPECT_EQ(update.change_set, expected);
  EXPECT_FALSE(update.completed_at);
  EXPECT_EQ(next.context.first_flag, 1);
  EXPECT_EQ(next.context.second_flag, 2);

  // The measurement is a byte buffer: the text "(a,1),(b,2)" followed by a zero byte, which is
  // checked separately.
  const auto measured = updater::diagnostics::snapshot().desired_modules;
  const std::string text = "(a,1),(b,2)";
  EXPECT_EQ(std::string(measured.begin(), measured.begin() + static_cast<long>(text.size())), text);
  EXPECT_EQ(measured[text.size()], 0);
  EXPECT_TRUE(log.contains("Updated desired Modules for Measurement"));
  EXPECT_TRUE(log.contains("Determined changes are: ChangeSet("));
  EXPECT_FALSE(log.contains("Nothing to do: "));
  EXPECT_TRUE(m_waits.empty());
}

TEST_F(CheckState, NothingListedAndNothingInstalledStillLeadsToReconcile) {
  updater::log::CaptureLog log;
  // Writing an empty list clears anything an earlier test installed in the simulator.
  ASSERT_NO_FATAL_FAILURE(install({}));
  peers().backend->setScript({{"manifest", listAnswer(list({}))}});
  auto next = run(*makeCheck(), UpdateContext{});
  ASSERT_TRUE(next.state.is<State::Reconcile>());
  ASSERT_TRUE(next.context.update);
  // An empty change set still leads to Reconcile, and only then is "Nothing to do" logged.
  EXPECT_TRUE(next.context.update->change_set.changes.empty());
  EXPECT_TRUE(log.contains("Determined changes are: ChangeSet({})"));
  EXPECT_TRUE(log.contains("Nothing to do: None"));
}

TEST_F(CheckState, NotModifiedReusesThePendingUpdateOrFailsWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(install({{"x", "9"}}));
  // Status 304 is the backend's NotModified answer to the e_tag the client sends.
  peers().backend->setScript({{"manifest", {{"status", 304}}}});
  const auto check = makeCheck();
  {
    updater::log::CaptureLog log;
    // The pending update's desired state is reused as it stands, and against the installed x 9 it
    // gives a single Unchanged change.
    const auto context = contextWithUpdate("x");
    auto next = run(*check, context);
    ASSERT_TRUE(next.state.is<State::Reconcile>());
    ASSERT_TRUE(next.context.update);
    EXPECT_EQ(next.context.update->desired_state, context.update->desired_state);
    ChangeSet unchanged;
    unchanged.changes = {ChangeType::Unchanged{listed("x", "9")}};
    EXPECT_EQ(next.context.update->change_set, unchanged);
    // Identical lists: nothing changes, yet the set is not empty.
    EXPECT_FALSE(log.contains("Nothing to do: "));
  }
  {
    updater::log::CaptureLog log;
    // Cleared so that the count below is the second run's pauses only.
    m_waits.clear();
    auto next = run(*check, UpdateContext{});
    const std::string text =
        "Desired state has not been modified with etag, but there is no previous desired state. This is unexpected "
        "and I exit";
    EXPECT_EQ(log.texts(updater::log::Level::Error), (std::vector<std::string>{text, "Checking: " + text}));
    // Four pauses mean the missing previous state is treated as a failure and retried like a
    // network error, five attempts in all.
    EXPECT_EQ(m_waits.size(), 4u);
    EXPECT_TRUE(next.state.is<State::Ready>());
    EXPECT_EQ(next.time->duration, 600s);
  }
}

TEST_F(CheckState, UnreachableDeploydFailsTheCheckAfterItsRetries) {
  updater::log::CaptureLog log;
  peers().backend->setScript({{"manifest", listAnswer(list({{"a", "1"}}))}});
  // No process listens on this socket path, so every call to deployd fails while the backend
  // answers normally.
  const auto check = makeCheck(peers().backend->url(), peers().dir().file("no-such.sock"));
  auto next = run(*check, UpdateContext{});
  // Deployd calls back off by doubling from 2 s, unlike the backend's 5, 25, 120, 120.
  EXPECT_EQ(m_waits, (std::vector<std::chrono::steady_clock::duration>{2s, 4s, 8s, 16s}));
  const auto errors = log.texts(updater::log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Checking: Could not get corvane current state: Communication Error: ")) << errors[0];
  EXPECT_TRUE(next.state.is<State::Ready>());
  EXPECT_EQ(next.time->duration, 600s);
}

}  // namespace
