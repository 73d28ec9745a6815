/*
 * Starts tunnelgate as a child process for one test and ends it. The constructor writes the VI
 * connector file, sets the environment and command line, then starts the process with its output
 * going to a file in the test's folder. ready() waits for its notification, and report() and log()
 * read back what it wrote.
 */
#include "tunnelgate/tests/tunnelgate_run.h"

#include <signal.h>

#include <fstream>

#include "testing/free_port.h"

namespace tunnel_gate::testing {

Tunnelgate_run::Tunnelgate_run(const std::vector<int>& backend_ports, const std::string& health_address,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment)
    : m_port(edge_testing::freeLoopbackPort()),
      m_notify(std::make_unique<edge_testing::NotifySocket>(m_dir.file("notify.sock"))) {
  std::ofstream vi(m_dir.file("vi.json"));
  vi << R"({"sockets": [)";
  for (std::size_t i = 0; i < backend_ports.size(); ++i) {
    // One entry per port: ports 5000 and 5001 give two entries joined by ", ", and no ports give
    // an empty list.
    vi << (i == 0 ? "" : ", ") << R"({"operation": "IOT.Test", "host": "localhost", "port": )" << backend_ports[i]
       << "}";
  }
  vi << "]}";
  vi.close();
  std::map<std::string, std::string> all{{"ARA_LOG_FILE", m_dir.file("ara.log")},
                                         {"NOTIFY_SOCKET", m_notify->path()},
                                         {"VI_CONNECTOR_CONFIG", m_dir.file("vi.json")},
                                         {"TG_HEALTH_CONNECTOR_TARGET", health_address},
                                         {"TG_DIAGNOSTICS_TARGET", edge_testing::freeLoopbackEndpoint()}};
  // The caller's variables replace defaults of the same name.
  for (const auto& [name, value] : environment) all[name] = value;
  // The listening port comes first, then the caller's arguments.
  std::vector<std::string> all_arguments{"-l", std::to_string(m_port)};
  all_arguments.insert(all_arguments.end(), arguments.begin(), arguments.end());
  m_process = std::make_unique<edge_testing::ChildProcess>(TUNNELGATE_BINARY, all_arguments, all,
                                                           m_dir.file("tunnelgate.txt"));
}

Tunnelgate_run::~Tunnelgate_run() {
  m_process->signal(SIGTERM);
  m_process->waitForExit(std::chrono::seconds(10));
}

// No message within 15 seconds reads as empty, so the result is false.
bool Tunnelgate_run::ready() { return m_notify->receive(std::chrono::seconds(15)).value_or("") == "READY=1"; }

std::string Tunnelgate_run::report() {
  // A zero limit only asks whether the process has already ended.
  const std::optional<int> status = m_process->waitForExit(std::chrono::milliseconds(0));
  return (status ? "tunnelgate ended with " + std::to_string(*status) : std::string("tunnelgate still runs")) +
         "\noutput:\n" + edge_testing::readFile(m_dir.file("tunnelgate.txt")) + "\nlog:\n" + log();
}

std::string Tunnelgate_run::log() const { return edge_testing::readFile(m_dir.file("ara.log")); }

bool Tunnelgate_run::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  return edge_testing::waitForText(m_dir.file("ara.log"), text, limit);
}

}  // namespace tunnel_gate::testing
