// One tunnelgate process of a test, with its own port, folder, log file,
// notification socket and VI connector file that allows the operation id
// "IOT.Test" to localhost at each of the given backend ports. Ends with
// SIGTERM (and is killed when that does not end it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/notify_socket.h"
#include "testing/temp_dir.h"

namespace tunnel_gate::testing {

class Tunnelgate_run {
 public:
  Tunnelgate_run(const std::vector<int>& backend_ports, const std::string& health_address,
                 const std::vector<std::string>& arguments = {},
                 const std::map<std::string, std::string>& environment = {});
  ~Tunnelgate_run();
  Tunnelgate_run(const Tunnelgate_run&) = delete;
  Tunnelgate_run& operator=(const Tunnelgate_run&) = delete;

  // READY=1 arrived on the test's notification socket.
  bool ready();
  // Whether the process still runs or how it ended, its output and its log:
  // what a test shows when the start failed.
  std::string report();
  int port() const { return m_port; }
  pid_t pid() const { return m_process->pid(); }
  edge_testing::ChildProcess& process() { return *m_process; }
  std::string log() const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  edge_testing::TempDir m_dir{"tge"};
  int m_port;
  std::unique_ptr<edge_testing::NotifySocket> m_notify;
  std::unique_ptr<edge_testing::ChildProcess> m_process;
};

}  // namespace tunnel_gate::testing
