/*
 * Starts routinegate as a child with its log, socket and addresses in its environment. It then
 * requires, in order, that it starts, registers with the health connector and is switched on.
 * Every wait compares against counts taken before the launch, because the log is appended across
 * restarts. It is stopped with SIGTERM, then SIGKILL.
 */
#include "updater/engine/main/testing/routinegate_process.h"

#include <csignal>
#include <map>
#include <stdexcept>
#include <vector>

#include "testing/eventually.h"
#include "updater/engine/main/testing/log_times.h"

namespace updater::vehicle_world {

using namespace std::chrono_literals;

RoutinegateProcess::RoutinegateProcess(const std::string& program, const std::string& folder,
                                       sim::HealthConnector& health)
    : m_folder(folder) {
  // Baselines taken before the launch, so that lines an earlier run left in the same log cannot
  // satisfy the waits below.
  const std::size_t starts = occurrences(log(), "Finished startup after");
  const std::size_t switchedOn = occurrences(log(), "Performed health state change");
  const std::size_t streams = health.streamCount();
  m_process = std::make_unique<edge_testing::ChildProcess>(
      program, std::vector<std::string>{},
      std::map<std::string, std::string>{{"ARA_LOG_FILE", log()},
                                         {"ARA_COM_SOCKET", comSocket()},
                                         {"RG_GRPC_LISTEN_ADDRESS", "127.0.0.1:4712"},
                                         {"RG_HEALTH_CONNECTOR_TARGET", "127.0.0.1:8005"}},
      m_folder + "/routinegate.txt");
  const auto require = [&](bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("routinegate " + what + ":\n" + edge_testing::readFile(log()));
  };
  require(edge_testing::eventually([&] { return occurrences(log(), "Finished startup after") > starts; }, 30s),
          "did not start");
  require(health.waitForMessages(streams, 1, 10s), "did not register");
  // Health state 2 switches it on; the requirement fails when sendTo finds no stream for that
  // name.
  require(health.sendTo("vexa_routinegate", sim::HealthConnector::stateChangeRequest(2)), "has no stream");
  require(edge_testing::eventually([&] { return occurrences(log(), "Performed health state change") > switchedOn; },
                                   10s),
          "was not switched on");
}

RoutinegateProcess::~RoutinegateProcess() {
  // stop gives nothing only when the process outlived its 20 s wait, and only then is SIGKILL
  // needed.
  if (!stop()) {
    m_process->signal(SIGKILL);
    m_process->waitForExit(5s);
  }
}

std::optional<int> RoutinegateProcess::stop() {
  if (!m_stopping) {
    m_stopping = true;
    m_process->signal(SIGTERM);
  }
  // A status once received is kept, so later calls return it without waiting. A timeout leaves it
  // empty, so the next call waits again without a second SIGTERM.
  if (!m_status) m_status = m_process->waitForExit(20s);
  return m_status;
}

}  // namespace updater::vehicle_world
