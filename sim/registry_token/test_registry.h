// For tests: a private OCI registry (Debian's docker-registry, TLS, token
// authentication) with its token service (sim_registry_token) on free
// loopback ports, storage in the test's folder, both stopped by pid when the
// object goes. Heavy: start one per test program.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace sim {

struct TestRegistryOptions {
  std::string cert;  // server certificate for 127.0.0.1 (PEM), used by both
  std::string key;
  std::string ca;    // the CA that issued it, for the pushing tool
};

class TestRegistry {
 public:
  explicit TestRegistry(const TestRegistryOptions& options);
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // "127.0.0.1:<port>"
  const std::string& host() const { return host_; }
  // "https://127.0.0.1:<port>/token"
  const std::string& realm() const { return realm_; }
  static constexpr const char* kService = "test-registry";

  void addUser(const std::string& user, const std::string& password) const;
  // Pushes a docker-archive file as host/<reference> with the pushing user;
  // the manifest's digest ("sha256:...").
  std::string push(const std::string& archive, const std::string& reference) const;

  // Each request the token service received: {"method", "path", "fields", "basic_user"}.
  std::vector<nlohmann::json> tokenRequests() const;
  // Requests in the registry's access log whose request line begins with the
  // text (for example "GET /v2/test/img/blobs/").
  std::size_t countRequests(const std::string& requestLineStart) const;
  std::string output() const;
  // The file that holds a blob's bytes in the registry's storage.
  std::string blobFile(const std::string& digest) const;

 private:
  edge_testing::TempDir dir_{"registry"};
  std::string host_;
  std::string realm_;
  std::unique_ptr<edge_testing::ChildProcess> token_;
  std::unique_ptr<edge_testing::ChildProcess> registry_;
};

}  // namespace sim
