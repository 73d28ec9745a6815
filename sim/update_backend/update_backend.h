// Test control of the simulated update backend (the script
// sim/update_backend/sim_update_backend): starts it on a free loopback port,
// scripts its answers and reads the requests it recorded. The process is
// stopped when the object goes.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace sim {

struct UpdateBackendOptions {
  std::string certChain{};                // server certificate chain, PEM file
  std::string key{};                      // server private key, PEM file
  std::string clientCa{};                 // CA file for client certificates
  std::string clientAuth = "required";  // "required", "optional" or "none"
  std::string tls = "any";              // "1.2", "1.3" or "any"
};

class UpdateBackend {
 public:
  explicit UpdateBackend(const UpdateBackendOptions& options);
  ~UpdateBackend();
  UpdateBackend(const UpdateBackend&) = delete;
  UpdateBackend& operator=(const UpdateBackend&) = delete;

  int port() const { return port_; }
  // "https://<host>:<port>"
  std::string url(const std::string& host = "127.0.0.1") const;

  // Replaces the scripted answers (members "manifest" and "reports", see the
  // folder's README).
  void setScript(const nlohmann::json& script);
  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  // The server's own output (handshake failures and the like).
  std::string output() const;

 private:
  edge_testing::TempDir dir_{"updsim"};
  std::unique_ptr<edge_testing::ChildProcess> process_;
  int port_ = 0;
};

// The value of a recorded request's header (case-insensitive name), or "" .
std::string headerOf(const nlohmann::json& request, const std::string& name);
// True when the recorded request carries the header at all.
bool hasHeader(const nlohmann::json& request, const std::string& name);

}  // namespace sim
