// For whole-process tests and benchmarks in the simulated vehicle: the real
// routinegate where the updater looks for it (gRPC on 127.0.0.1:4712,
// reporting to the health connector on 127.0.0.1:8005), switched on so that
// it offers its services on its ara::com socket. Stopped with SIGTERM (then
// SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"

namespace updater::vehicle_world {

class RoutinegateProcess {
 public:
  // Its files (log, output, ara::com socket) go to the folder, the log
  // appended to across restarts. Throws std::runtime_error with the log when
  // routinegate does not start, register or switch on.
  RoutinegateProcess(const std::string& program, const std::string& folder, sim::HealthConnector& health);
  ~RoutinegateProcess();
  RoutinegateProcess(const RoutinegateProcess&) = delete;
  RoutinegateProcess& operator=(const RoutinegateProcess&) = delete;

  pid_t pid() const { return m_process->pid(); }
  std::string comSocket() const { return m_folder + "/com.sock"; }
  std::string log() const { return m_folder + "/routinegate.log"; }
  // Sends SIGTERM once; the exit status (-signal when a signal ended it),
  // or nothing when it did not end within 20 s.
  std::optional<int> stop();

 private:
  std::string m_folder;
  std::unique_ptr<edge_testing::ChildProcess> m_process;
  bool m_stopping = false;
  std::optional<int> m_status;
};

}  // namespace updater::vehicle_world
