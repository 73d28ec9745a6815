// Keys and certificates of a test PKI, made by testing/make_test_cert
// (Debian's python3-cryptography) into a folder of the test.
#pragma once

#include <string>
#include <vector>

namespace edge_testing {

struct TestCertOptions {
  std::string commonName{};        // the subject's CN; the name of the files when empty
  std::string issuer{};            // name of a certificate made before in the same folder; empty: self-signed
  std::string key = "ec";        // "ec" (P-256), "ec384" or "rsa" (2048 bits)
  bool ca = false;               // basic constraints CA:TRUE
  bool basicConstraints = true;  // false: no basic-constraints extension at all
  std::string keyUsage{};          // e.g. "digitalSignature,keyCertSign"; empty: the usual for ca; "none": absent
  std::string extendedKeyUsage{};  // e.g. "serverAuth,codeSigning"; empty or "none": absent
  std::string subjectAltNames{};   // e.g. "DNS:a.edge.test,IP:127.0.0.1"
  double notBeforeDays = -1;     // relative to now
  double notAfterDays = 365;
};

// Writes <dir>/<name>.key.pem, <name>.cert.pem and <name>.cert.der; throws
// std::runtime_error when the tool fails.
void makeTestCert(const std::string& dir, const std::string& name, const TestCertOptions& options);

// The bytes of a file (binary), empty when it cannot be read.
std::vector<unsigned char> readBytes(const std::string& path);

}  // namespace edge_testing
