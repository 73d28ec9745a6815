#include "updater/backend/testing/backend_pki.h"

#include <fstream>

#include "testing/child_process.h"

namespace updater::backend_testing {

// Order matters: each issuer's files must exist before a certificate naming it is made, and the
// writeItem calls read files the make calls produced.
BackendPki::BackendPki() {
  make("backend_root", {.ca = true});
  make("bundle_root", {.ca = true});
  make("client_ca", {.ca = true});
  make("MOS", {.commonName = "vehicle-MOS", .issuer = "client_ca", .extendedKeyUsage = "clientAuth"});
  make("backend", {.issuer = "backend_root", .extendedKeyUsage = "serverAuth", .subjectAltNames = "IP:127.0.0.1"});
  make("registry", {.issuer = "bundle_root", .extendedKeyUsage = "serverAuth", .subjectAltNames = "IP:127.0.0.1"});
  writeItem("ROOT", pem("backend_root"));
  writeItem("ROOT_BUNDLE", pem("bundle_root"));
  writeItem("MOS", clientChain());
}

std::string BackendPki::pem(const std::string& name) const { return edge_testing::readFile(file(name + ".cert.pem")); }

void BackendPki::writeItem(const std::string& item, const std::string& bytes) const {
  // trunc replaces any earlier content of the item, and binary keeps the bytes exact.
  std::ofstream(file(item), std::ios::binary | std::ios::trunc) << bytes;
}

void BackendPki::make(const std::string& name, const edge_testing::TestCertOptions& options) const {
  edge_testing::makeTestCert(dir_.path().string(), name, options);
}

std::unique_ptr<sim::UpdateBackend> BackendPki::server(const std::string& cert, const std::string& tls,
                                                       const std::string& clientAuth) const {
  // Positional options: the server's certificate and key, client_ca as the client trust anchor,
  // then the clientAuth and tls settings.
  return std::make_unique<sim::UpdateBackend>(sim::UpdateBackendOptions{
      file(cert + ".cert.pem"), file(cert + ".key.pem"), file("client_ca.cert.pem"), clientAuth, tls});
}

}  // namespace updater::backend_testing
