// The NotifySleep exchange against the simulated health connector and the
// install step against the simulated deployd.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "testing/latin1.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/states/reconcile/install/tests/install_fixture.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::log::Level;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::reconcile::install::Install;
using updater::states::reconcile::install::notify_sleep::NotifySleepEndpoint;
using updater::states::reconcile::update_result::InstallationResult;
using updater::states::reconcile::update_result::InstallType;
using Mode = sim::NotifySleepServer::Mode;

// A module pulled from registry.local with startup order 3. The deployd test reads the image,
// version and order back from the written deployment.
Module module(const std::string& name, const std::string& version) {
  Module m;
  m.name = name;
  m.version = version;
  m.import_image_ref = "registry.local/" + name + ":" + version;
  m.startup_order = 3;
  return m;
}

// Wraps the send in a bool-valued task, so it can be one side of raceBoth.
asio::awaitable<bool> sendNotifySleep(const ChangeSet& changes, const NotifySleepEndpoint& endpoint) {
  co_await updater::states::reconcile::install::notify_sleep::send_notify_sleep_for_changed_modules(changes, endpoint);
  co_return true;
}

// A 200 ms rival in a race, far shorter than the 30 s limit the cancellation test sets.
asio::awaitable<bool> shortWait() {
  co_await updater::runtime::sleepFor(200ms);
  co_return true;
}

class UpdInstall : public updater::states::reconcile::install::testing::InstallFixture {
 protected:
  // Diagnostics are reset so that last_update_year starts at 0 in every test.
  // AFailedAttemptReportsItsOutermostMessage checks that it stays there.
  void SetUp() override {
    InstallFixture::SetUp();
    updater::diagnostics::resetForTesting();
  }
  // The warning lines captured since the last clear. Each case compares them against its single
  // expected warning or none.
  std::vector<std::string> warnings() const { return capture_.texts(Level::Warn); }

  updater::log::CaptureLog capture_;
};

TEST_F(UpdInstall, NotifySleepNamesTheChangedModulesAndNeverFails) {
  // onlyKept holds only Add and Unchanged changes, so its request names no module. changed names a
  // and b but not c, the added one.
  const ChangeSet onlyKept{{ChangeType::Add{module("a", "1")}, ChangeType::Unchanged{module("b", "1")}}};
  const ChangeSet changed{{ChangeType::Update{"1", module("a", "2")}, ChangeType::Remove{"b", "1"},
                           ChangeType::Add{module("c", "1")}}};
  const std::string prefix = "Failed to send NotifySleep to VuriVozuduRezorerev: ";
  struct Case {
    const char* name;
    std::optional<Mode> mode;  // absent: nobody listens
    const ChangeSet& changes;
    std::string warning;  // empty: none
  };
  // Each warning is the fixed prefix followed by the quoted error. The missing-socket text
  // includes the operating system's reason.
  const Case cases[] = {
      {"empty list still sent and answered", Mode::Done, onlyKept, ""},
      {"answer ended by CR LF", Mode::CrLf, changed, ""},
      {"answer without NotifySleepDone", Mode::Empty, changed,
       prefix + "\"missing field `NotifySleepDone` at line 1 column 2\""},
      {"closed without answer", Mode::Close, changed, prefix + "\"unexpected end of file\""},
      {"silent peer", Mode::Silent, changed, prefix + "\"NotifySleep to VuriVozuduRezorerev timed out after 0 seconds\""},
      {"no socket", std::nullopt, changed,
       prefix + "\"Failed connecting to VuriVozuduRezorerev on '" + endpoint_.socket_path +
           "': No such file or directory\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so only this run's warnings are compared.
    capture_.clear();
    if (c.mode) {
      // Starting again on each case lets a case follow the no-socket case, which stopped the
      // server.
      ASSERT_TRUE(healthConnector_.start(endpoint_.socket_path));
      healthConnector_.setMode(*c.mode);
    } else {
      healthConnector_.stop();
    }
    // Requests accumulate across cases, so each case counts only the one it adds.
    const auto before = healthConnector_.requests().size();
    NotifySleepEndpoint endpoint = endpoint_;
    // Only the silent case shortens the limit, to 300 ms, which the warning truncates to "0
    // seconds".
    if (c.mode == Mode::Silent) endpoint.limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    run<bool>([&]() -> asio::awaitable<bool> {
      co_await updater::states::reconcile::install::notify_sleep::send_notify_sleep_for_changed_modules(c.changes,
                                                                                                      endpoint);
      co_return true;
    });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    if (c.mode == Mode::Silent) {
      // The time-out must not fire before the limit has passed.
      EXPECT_GE(took, endpoint.limit);
    }
    // With nobody listening, no request reaches the server, so there is nothing more to check.
    if (!c.mode) continue;
    const auto requests = healthConnector_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    // The cases are told apart by the address of their change set, since the reference members
    // point into the two sets above.
    if (&c.changes == &onlyKept) {
      EXPECT_EQ(requests.back(), R"({"NotifySleep":{"moduleNames":[]}})");
    } else {
      EXPECT_TRUE(requests.back() == R"({"NotifySleep":{"moduleNames":["a","b"]}})" ||
                  requests.back() == R"({"NotifySleep":{"moduleNames":["b","a"]}})")
          << requests.back();
    }
  }
}

TEST_F(UpdInstall, ACancelledNotifySleepWaitIsNoTimeOut) {
  ASSERT_TRUE(healthConnector_.start(endpoint_.socket_path));
  healthConnector_.setMode(Mode::Silent);
  const ChangeSet changed{{ChangeType::Update{"1", module("a", "2")}}};
  NotifySleepEndpoint endpoint = endpoint_;
  // A limit far beyond the 200 ms rival, so the outside cut, not the time-out, ends the wait.
  endpoint.limit = 30s;
  // The wait is cut off from outside, as a suspension aborts the install step.
  const bool sendEnded = run<bool>([&]() -> asio::awaitable<bool> {
    // When shortWait wins, sent holds no value. Inside the dropped send, its own race then sees
    // neither side end and throws instead of producing the time-out failure, so nothing is logged.
    auto [sent, unused] = co_await updater::runtime::raceBoth(sendNotifySleep(changed, endpoint), shortWait());
    (void)unused;
    co_return sent.has_value();
  });
  // The send must not have finished, which shows that shortWait won the race.
  EXPECT_FALSE(sendEnded);
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// A peer that answers one connection with fixed bytes and closes it.
class RawPeer {
 public:
  // Binds a listening Unix socket at path, removing any old file first. It serves one client on a
  // thread: it reads the request up to its newline, writes the fixed answer, then closes the
  // connection.
  RawPeer(const std::string& path, std::string answer) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the buffer leaves the last byte of the zeroed address as the
    // terminator. A longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    const bool listening = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                           ::listen(m_fd, 1) == 0;
    EXPECT_TRUE(listening);
    m_thread = std::thread([this, answer = std::move(answer)] {
      const int client = ::accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      char c = 0;
      while (::read(client, &c, 1) == 1 && c != '\n') m_request += c;
      // A short write fails the test, because the exchange must see exactly the given bytes.
      EXPECT_EQ(::write(client, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      ::close(client);
    });
  }
  // The destructor also joins a thread that request() has not already joined.
  ~RawPeer() {
    ::shutdown(m_fd, SHUT_RDWR);  // ends a wait for a client that never came
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  // The request line; call after the exchange.
  std::string request() {
    // Joining first makes the thread's writes to m_request visible, and leaves the thread
    // unjoinable for the destructor.
    m_thread.join();
    return m_request;
  }

 private:
  // The listening socket, closed by the destructor after the thread is done.
  int m_fd;
  std::string m_request;
  std::thread m_thread;
};

TEST_F(UpdInstall, NotifySleepReadsOneAnswerLine) {
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted
  };
  // An answer without a newline is ended by the end of the stream. Only the first line is read, so
  // a partial second line is ignored, and CR LF counts as a line end. A non-UTF-8 byte, an empty
  // stream and an empty line each fail.
  const Case cases[] = {
      {R"({"NotifySleepDone":{}})", ""},  // the end of the stream ends the line
      {"{\"NotifySleepDone\":{}}\n{\"other", ""},
      {"[{}]\r\n", ""},
      {"\xff{\"NotifySleepDone\":{}}\n", "stream did not contain valid UTF-8"},
      {"", "unexpected end of file"},
      {"\n", "EOF while parsing a value at line 1 column 0"},
  };
  // The simulated connector is stopped so that only RawPeer answers on this path.
  healthConnector_.stop();
  const ChangeSet changes{{ChangeType::Remove{"b", "1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case gets a fresh peer, because a RawPeer serves only one connection.
    RawPeer peer(endpoint_.socket_path, c.answer);
    const auto result = run<updater::Result<void>>([&] {
      return updater::states::reconcile::install::notify_sleep::try_send_notify_sleep_for_changed_modules(changes,
                                                                                                        endpoint_);
    });
    // The whole error chain is compared, so a context added around the reader's message would
    // change the expected text.
    EXPECT_EQ(result ? std::string() : result.error().chain(), c.error);
    // The request arrives without its newline, which the peer strips as the line end.
    EXPECT_EQ(peer.request(), R"({"NotifySleep":{"moduleNames":["b"]}})");
  }
}

// Unchanged alpha and added beta are both written. Removed gamma is named in NotifySleep but not
// written.
TEST_F(UpdInstall, WritesEveryDesiredModuleToDeployd) {
  updater::states::context::Update update;
  Module beta = module("beta", "2.0");
  beta.parameters = updater::states::ModuleParameters{{{"K", "v"}}, {}, {}, {}, {}};
  update.desired_state.modules = {module("alpha", "1.0"), beta};
  update.change_set = ChangeSet{{ChangeType::Unchanged{module("alpha", "1.0")}, ChangeType::Add{beta},
                                 ChangeType::Remove{"gamma", "1.0"}}};
  // Only "Registry.Local" on the second line survives filtering, lower-cased. localhost and other
  // are not known hosts.
  const auto hosts = writeHosts("127.0.0.1 localhost\n10.0.0.5  Registry.Local other # the registry\n");
  const auto step = install(deployd().socketPath(), hosts);
  const auto outcome = run<Install::Outcome>([&] { return step->execute_install_state(update); });
  ASSERT_TRUE(outcome) << updater::debug::debugString(outcome.error());

  // Compared in debug form: the records' expected<void> has no usable ==.
  EXPECT_EQ(updater::debug::debugString(outcome->install_result),
            updater::debug::debugString(std::vector<InstallationResult>{
                {"alpha", InstallType::New{"registry.local/alpha:1.0", "1.0"}, {}, "1.0", "registry.local/alpha:1.0"},
                {"beta", InstallType::New{"registry.local/beta:2.0", "2.0"}, {}, "2.0", "registry.local/beta:2.0"}}));
  EXPECT_TRUE(outcome->overall_error.empty());
  EXPECT_TRUE(outcome->download_result.empty());
  EXPECT_EQ(healthConnector_.requests(), (std::vector<std::string>{R"({"NotifySleep":{"moduleNames":["gamma"]}})"}));
  // A successful install stamps the last-update time, so its year is no longer 0.
  EXPECT_NE(updater::diagnostics::snapshot().last_update_year, 0u);

  // The last request deployd recorded must be the PUT of the deployment.
  const auto put = deployd().requests().back();
  ASSERT_EQ(put["method"], "PUT");
  const auto document = nlohmann::json::parse(edge_testing::latin1Bytes(put["body"]));
  const auto& modules = document["deploymentConfig"]["modules"];
  ASSERT_EQ(modules.size(), 2u) << modules.dump();
  // Both modules share this block, and the hostadd entry comes from the filtered hosts file.
  const std::string limits = R"("user":"5393","resource_limits":{"cpu":{"shares":64},"memory":{"limit":400000000}},)"
                             R"("hostadd":["registry.local:10.0.0.5"],"cap_drop":["all"],)";
  EXPECT_EQ(modules["alpha"]["settings"]["createOptions"],
            "{" + limits + R"("volumes":[{"Dest":"/storage","Name":"alpha","Options":["rw"]}]})");
  EXPECT_EQ(modules["beta"]["settings"]["createOptions"],
            R"({"env":{"K":"v"},)" + limits + R"("volumes":[{"Dest":"/storage","Name":"beta","Options":["rw"]}]})");
  EXPECT_EQ(modules["beta"]["settings"]["image"], "registry.local/beta:2.0");
  EXPECT_EQ(modules["beta"]["version"], "2.0");
  EXPECT_EQ(modules["beta"]["startupOrder"], 3);
  EXPECT_EQ(modules["beta"]["type"], "podman");
}

// A name or version becomes a path and a name in deployd's deployment: one that
// is not a single path component is refused for its module alone.
TEST_F(UpdInstall, AModuleWhoseNameOrVersionIsNoSinglePathComponentIsRefusedAlone) {
  struct Case {
    std::string name;
    std::string version;
    std::string refusal;  // empty: installed
  };
  // Builds the expected refusal text. A NUL byte in the name or version is shown as \0.
  const auto refused = [](const char* part, const std::string& shown) {
    return std::string("module ") + part + " \"" + shown + "\" is not a single path component";
  };
  const Case cases[] = {
      {".", "1", refused("name", ".")},
      {"..", "1", refused("name", "..")},
      {"a/b", "1", refused("name", "a/b")},
      {"../x", "1", refused("name", "../x")},
      {"", "1", refused("name", "")},
      {std::string("a\0b", 3), "1", refused("name", "a\\0b")},
      {"web", ".", refused("version", ".")},
      {"web", "..", refused("version", "..")},
      {"web", "1/../2", refused("version", "1/../2")},
      {"web", "", refused("version", "")},
      {"web", std::string("1\0", 2), refused("version", "1\\0")},
      {"my.module", "1.0", ""},
      {"alpha", "1.2+3", ""},
  };
  // All cases go into one update, so refused and accepted modules are mixed in a single run.
  updater::states::context::Update update;
  for (const auto& c : cases) update.desired_state.modules.push_back(module(c.name, c.version));
  const auto before = deployd().requests().size();
  const auto step = install(deployd().socketPath(), writeHosts(""));
  const auto outcome = run<Install::Outcome>([&] { return step->execute_install_state(update); });
  // The outcome fails as a whole, yet it still holds one result for each module, in desired order.
  ASSERT_FALSE(outcome);
  ASSERT_EQ(outcome.error().install_result.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& entry = outcome.error().install_result[i];
    EXPECT_EQ(entry.module, cases[i].name);
    EXPECT_EQ(entry.version, cases[i].version);
    EXPECT_EQ(entry.result ? std::string() : entry.result.error(), cases[i].refusal);
  }
  // The whole failed install is logged as exactly one error line.
  EXPECT_EQ(capture_.texts(Level::Error).size(), 1u);
  EXPECT_TRUE(capture_.contains("Install failed UpdateResult"));

  // One PUT, holding the others only.
  const auto requests = deployd().requests();
  ASSERT_EQ(requests.size(), before + 1);
  ASSERT_EQ(requests.back()["method"], "PUT");
  const auto document = nlohmann::json::parse(edge_testing::latin1Bytes(requests.back()["body"]));
  std::vector<std::string> written;
  for (const auto& [name, entry] : document["deploymentConfig"]["modules"].items()) written.push_back(name);
  // Sorted because the written object's member order is not the desired order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"alpha", "my.module"}));
  EXPECT_EQ(document["deploymentConfig"]["modules"]["my.module"]["settings"]["createOptions"],
            R"({"user":"5393","resource_limits":{"cpu":{"shares":64},"memory":{"limit":400000000}},"cap_drop":["all"],)"
            R"("volumes":[{"Dest":"/storage","Name":"my.module","Options":["rw"]}]})");
}

TEST_F(UpdInstall, AFailedAttemptReportsItsOutermostMessage) {
  updater::states::context::Update update;
  update.desired_state.modules = {module("alpha", "1.0")};
  struct Case {
    const char* name;
    std::string deploydSocket;
    std::string hostsFile;
    std::string overall;
    std::string logged;  // start of the error line
  };
  // Each case fails before any module result exists: the hosts file cannot be read, or deployd
  // cannot be reached.
  const Case cases[] = {
      {"missing hosts file", deployd().socketPath(), dir_.file("absent"), "Failed to read hosts file",
       "Failed to install update: Failed to read hosts file: No such file or directory"},
      {"hosts file a directory", deployd().socketPath(), dir_.path(), "Failed to read hosts file",
       "Failed to install update: Failed to read hosts file: Is a directory"},
      {"deployd unreachable", dir_.file("no-deployd.sock"), writeHosts(""), "Cannot install modules in corvane",
       "Failed to install update: Cannot install modules in corvane: Communication Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    const auto before = healthConnector_.requests().size();
    const auto step = install(c.deploydSocket, c.hostsFile);
    const auto outcome = run<Install::Outcome>([&] { return step->execute_install_state(update); });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().overall_error, c.overall);
    // Failing before any module is attempted leaves install_result empty.
    EXPECT_TRUE(outcome.error().install_result.empty());
    const auto errors = capture_.texts(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // rfind at position 0 tests for a prefix, because the deployd case continues with a
    // system-dependent reason.
    EXPECT_EQ(errors[0].rfind(c.logged, 0), 0u) << errors[0];
    // NotifySleep went ahead all the same; the last-update time did not move.
    EXPECT_EQ(healthConnector_.requests().size(), before + 1);
    EXPECT_EQ(updater::diagnostics::snapshot().last_update_year, 0u);
  }
}

}  // namespace
