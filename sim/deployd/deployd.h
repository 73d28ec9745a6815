// Test control of the simulated deployd (sim/deployd/sim_deployd): starts it
// on a socket in its own folder, scripts its answers and reads the requests
// it recorded. The process is stopped when the object goes.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace sim {

class Deployd {
 public:
  // On a socket in its own folder, or on the given path when one is named.
  explicit Deployd(const std::string& socketPath = {});
  ~Deployd();
  Deployd(const Deployd&) = delete;
  Deployd& operator=(const Deployd&) = delete;

  const std::string& socketPath() const { return socket_; }
  // Replaces the scripted answers (members "get" and "put", see README.md).
  void setScript(const nlohmann::json& script);
  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  std::string output() const;

 private:
  edge_testing::TempDir dir_{"deployd"};
  std::string socket_;
  std::unique_ptr<edge_testing::ChildProcess> process_;
};

}  // namespace sim
