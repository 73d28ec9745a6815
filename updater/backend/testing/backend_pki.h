// For the backend clients' tests: one folder that is both a test PKI and the
// HSM store. It holds the backend zone's root (item "ROOT"), the registry
// zone's root ("ROOT_BUNDLE"), the vehicle's client chain ("MOS", its key as
// the HSM key "MOS"), and server certificates for 127.0.0.1 under each root
// ("backend", "registry"). Simulated backends start on these files.
#pragma once

#include <memory>
#include <string>

#include "sim/update_backend/update_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"

namespace updater::backend_testing {

class BackendPki {
 public:
  BackendPki();

  const edge_testing::TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string pem(const std::string& name) const;
  // Replaces an HSM item.
  void writeItem(const std::string& item, const std::string& bytes) const;
  // The client chain as the HSM holds it: end entity first.
  std::string clientChain() const { return pem("MOS") + pem("client_ca"); }
  // Makes <name>.cert.pem and .key.pem in the folder.
  void make(const std::string& name, const edge_testing::TestCertOptions& options) const;

  // A simulated backend with the named server certificate; its client
  // certificates must chain to client_ca. clientAuth: required, optional, none.
  std::unique_ptr<sim::UpdateBackend> server(const std::string& cert, const std::string& tls = "any",
                                             const std::string& clientAuth = "required") const;

 private:
  edge_testing::TempDir dir_{"updpki"};
};

}  // namespace updater::backend_testing
