#include "sim/broker/test_broker.h"

#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/port_in_use.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef EDGE_BROKER_PLUGIN_PATH
#error "EDGE_BROKER_PLUGIN_PATH must name the SIPHASH-HMAC plugin"
#endif
#ifndef EDGE_MOSQUITTO_BROKER
#define EDGE_MOSQUITTO_BROKER "/usr/sbin/mosquitto"
#endif

namespace sim {
namespace {

bool listening(const std::string& host, int port) {
  const int fd = edge_testing::connectTo(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool reaped(pid_t pid, std::chrono::milliseconds within) {
  return edge_testing::eventually(
      [pid] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      },
      within);
}

}  // namespace

int freeLoopbackPort() {
  int port = -1;
  const int fd = edge_testing::listenOnLoopback(&port);
  if (fd < 0) return -1;
  ::close(fd);
  return port;
}

std::optional<TestBroker> TestBroker::start(TestBrokerOptions options) {
  std::string templ = (std::filesystem::temp_directory_path() / "test-broker-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
  // A port another process takes between the probe and the broker's bind
  // makes the start fail; a few probes make that unlikely to matter.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = options.port > 0 ? options.port : freeLoopbackPort();
    if (port <= 0) continue;
    TestBroker broker(options, templ, port);
    if (broker.launch()) return std::optional<TestBroker>(std::move(broker));
    broker.dir_.clear();  // keep the folder for the next attempt
  }
  std::filesystem::remove_all(templ);
  return std::nullopt;
}

TestBroker::TestBroker(TestBrokerOptions options, std::string dir, int port)
    : options_(std::move(options)), dir_(std::move(dir)), port_(port) {}

TestBroker::TestBroker(TestBroker&& other) noexcept
    : options_(std::move(other.options_)),
      dir_(std::move(other.dir_)),
      host_(std::move(other.host_)),
      port_(other.port_),
      pid_(other.pid_) {
  other.pid_ = -1;
  other.dir_.clear();
}

TestBroker::~TestBroker() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool TestBroker::launch() {
  const std::string conf = dir_ + "/mosquitto.conf";
  {
    std::ofstream out(conf, std::ios::trunc);
    out << "per_listener_settings false\n"
        << "allow_anonymous " << (options_.refuseUnauthenticated ? "false" : "true") << "\n"
        << "persistence false\n"
        // Started as root, mosquitto would switch to its own user, which may
        // not write the log into a private temporary folder.
        << (::geteuid() == 0 ? "user root\n" : "")
        << "listener " << port_ << " " << host_ << "\n";
    if (!options_.anonymous) {
      out << "plugin " << EDGE_BROKER_PLUGIN_PATH << "\n";
      if (options_.padByte) out << "plugin_opt_pad_byte " << static_cast<int>(*options_.padByte) << "\n";
      if (!options_.kickTopic.empty()) out << "plugin_opt_kick_topic " << options_.kickTopic << "\n";
    }
    if (!options_.logFile.empty()) {
      out << "log_dest file " << options_.logFile << "\nlog_type all\n";
    } else {
      out << "log_dest none\n";
    }
    if (!out) return false;
  }
  // Another listener on the port would answer the readiness probe below for
  // a broker that cannot bind.
  if (edge_testing::loopbackPortInUse(port_)) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The launcher may block signals that it takes with sigwait; the broker
    // must see SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ends with the test process even if it dies without cleaning up.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execl(EDGE_MOSQUITTO_BROKER, "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken or bad config
      pid_ = -1;
      return false;
    }
    if (listening(host_, port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end(SIGKILL);
  return false;
}

void TestBroker::end(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  if (!reaped(pid_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    reaped(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

void TestBroker::stop() { end(SIGTERM); }

void TestBroker::kill() { end(SIGKILL); }

bool TestBroker::restart() {
  stop();
  // The old socket may linger briefly; the broker binds with SO_REUSEADDR,
  // but give a refused bind a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (launch()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace sim
