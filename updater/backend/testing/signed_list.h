// For tests and benchmarks: compact JWS tokens like the backend's signed
// update lists, signed (or mis-signed) with keys of a test PKI folder.
#pragma once

#include <string>
#include <vector>

namespace updater::backend_testing {

struct SignedListOptions {
  std::vector<std::string> x5c;  // certificate names of the folder, end entity first; empty: no "x5c"
  std::string signer;            // name whose key signs
  std::string alg = "ES256";
  std::string claims = R"({"modules":[]})";
  // "raw" (r‖s), "der", "none", "hmac-cert" (HMAC keyed with the signer's
  // certificate DER) or "hmac-key" (keyed with its key file)
  std::string form = "raw";
};

std::string makeSignedList(const std::string& dir, const SignedListOptions& options);

std::string base64url(std::string_view bytes);

}  // namespace updater::backend_testing
