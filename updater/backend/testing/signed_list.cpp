/*
 * Produces compact JWS strings. The header (alg, typ and optional x5c) and the claims are each
 * base64url-encoded without padding and joined by a dot, then the signature over that text is
 * appended the same way. x5c entries are standard base64 of the certificates' DER files. The ECDSA
 * forms sign with SHA-256 and return DER or a 64-byte r‖s, and the HMAC forms key SHA-256 with a
 * file's bytes. "none" gives an empty signature, so the token ends with a dot.
 */
#include "updater/backend/testing/signed_list.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

#include "testing/child_process.h"
#include "testing/test_cert.h"
#include "updater/backend/encoding/base64.h"

namespace updater::backend_testing {
namespace {

// The file's bytes as a string, used as binary content or an HMAC key.
std::string fileBytes(const std::string& path) {
  const auto bytes = edge_testing::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Two EVP_DigestSign calls: the first, with no buffer, reports the largest size, and the second
// fills it and sets the real length, hence the resize.
std::string ecdsa(const std::string& input, const std::string& keyFile, bool raw) {
  FILE* file = std::fopen(keyFile.c_str(), "r");
  if (file == nullptr) throw std::runtime_error("no key " + keyFile);
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx, nullptr, &length, data, input.size());
  std::string der(length, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &length, data, input.size());
  der.resize(length);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!raw) return der;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // For raw, the DER signature is split into r and s, each left-padded to 32 bytes, giving the
  // fixed 64-byte form ES256 uses.
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  unsigned char out[64] = {};
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), out, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), out + 32, 32);
  ECDSA_SIG_free(signature);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// 32 bytes fit a SHA-256 MAC; length reports how many were written.
std::string hmac(const std::string& input, const std::string& key) {
  unsigned char mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &length);
  return std::string(reinterpret_cast<char*>(mac), length);
}

}  // namespace

// Standard base64 made URL-safe: "ab+/cw==" becomes "ab-_cw".
std::string base64url(std::string_view bytes) {
  std::string text = encoding::encode_base64(bytes);
  for (char& ch : text) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string makeSignedList(const std::string& dir, const SignedListOptions& options) {
  // path("MOS", ".cert.der") gives dir + "/MOS.cert.der".
  const auto path = [&](const std::string& name, const char* suffix) { return dir + "/" + name + suffix; };
  nlohmann::json header{{"alg", options.alg}, {"typ", "JWT"}};
  if (!options.x5c.empty()) {
    header["x5c"] = nlohmann::json::array();
    for (const auto& name : options.x5c) {
      header["x5c"].push_back(encoding::encode_base64(std::string_view(fileBytes(path(name, ".cert.der")))));
    }
  }
  // nlohmann orders object members by key, so the header reads alg, typ, x5c; claims are used
  // exactly as given.
  const std::string input = base64url(header.dump()) + "." + base64url(options.claims);
  std::string signature;
  if (options.form == "hmac-cert") {
    signature = hmac(input, fileBytes(path(options.signer, ".cert.der")));
  } else if (options.form == "hmac-key") {
    signature = hmac(input, fileBytes(path(options.signer, ".key.pem")));
  } else if (options.form != "none") {
    signature = ecdsa(input, path(options.signer, ".key.pem"), options.form == "raw");
  }
  return input + "." + base64url(signature);
}

}  // namespace updater::backend_testing
