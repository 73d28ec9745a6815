// For tests: one private podman API service (root, runc, cgroupfs, vfs
// storage, everything under its own folder) on a unix socket, stopped by its
// pid when the object goes. Heavy: start one per test program.
#pragma once

#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace updater::backend_testing {

class PodmanService {
 public:
  // On a socket in its own folder, or on the given path when one is named.
  explicit PodmanService(const std::string& socketPath = {});
  ~PodmanService();
  PodmanService(const PodmanService&) = delete;
  PodmanService& operator=(const PodmanService&) = delete;

  const std::string& socketPath() const { return socket_; }
  // "unix://<socket>"
  std::string address() const { return "unix://" + socket_; }
  // Runs the podman command line against the same storage; its output.
  std::string run(const std::string& arguments) const;
  std::string output() const;

 private:
  edge_testing::TempDir dir_{"podman"};
  std::string socket_;
  std::unique_ptr<edge_testing::ChildProcess> process_;
};

}  // namespace updater::backend_testing
