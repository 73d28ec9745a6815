// Prints microseconds per operation of this project and its peer, side by
// side, and their ratios:
//   - the signed list's verification (decode_vora) beside the raw OpenSSL
//     peer, and the whole parse_deployments of it;
//   - the strict reader of the plain list beside nlohmann::json::parse;
//   - one backend request (full mutual-TLS handshake signed in the HSM
//     stand-in, small GET) beside libcurl with the key from a PEM file.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "bench/signed_list/raw_peer.h"
#include "testing/child_process.h"
#include "updater/backend/api/deployments/parse_deployments.h"
#include "updater/backend/api/updatelist/update_list_reader.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/signed_list.h"
#include "updater/backend/vora/vora.h"

namespace {

// One warm-up call runs outside the timing; rounds must be positive.
double microsecondsPer(int rounds, const std::function<void()>& operation) {
  operation();  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) operation();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / rounds;
}

// Ours and the peer in alternating blocks, the best block of each: the
// machine is shared, and a busy moment should not fall on one side only.
std::pair<double, double> sideBySide(int rounds, const std::function<void()>& ours, const std::function<void()>& peer) {
  // The rounds are split into five blocks, 2000 into 400 each and 100 into 20, with any remainder
  // dropped; each side keeps its fastest block.
  constexpr int kBlocks = 5;
  double bestOurs = 1e300, bestPeer = 1e300;
  for (int block = 0; block < kBlocks; ++block) {
    bestOurs = std::min(bestOurs, microsecondsPer(rounds / kBlocks, ours));
    bestPeer = std::min(bestPeer, microsecondsPer(rounds / kBlocks, peer));
  }
  return {bestOurs, bestPeer};
}

void print(const char* what, double ours, const char* peerName, double peer) {
  // The ratio is ours / peer in microseconds, so below 1 means this project is faster.
  std::printf("%-34s %10.1f us   %-26s %10.1f us   ratio %.3f\n", what, ours, peerName, peer, ours / peer);
}

// Twenty modules whose index varies the name, version, startupOrder and hostPort (8000 + i), plus
// a header carrying a modules hash; ordered_json dumps keys in insertion order.
std::string twentyModules() {
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    modules.push_back({{"name", "module-" + n},
                       {"version", "1.2." + n + "+build." + n},
                       {"downloader",
                        {{"Oci",
                          {{"registry", "registry.edge.test/vehicle/module-" + n + "@sha256:" + std::string(64, 'a')},
                           {"credentials", {{"server", "registry.edge.test"}, {"username", "user"}, {"password", "pw"}}},
                           {"imageId", "sha256:" + std::string(64, 'b')}}}}},
                       {"installer",
                        {{"corVane",
                          {{"startupOrder", i},
                           {"additionalProperties",
                            {{"env", {{"A", "1"}, {"B", "two"}}},
                             {"cpuShares", 512},
                             {"memoryLimit", 268435456},
                             {"portBindings", {{{"containerPort", 80}, {"hostPort", 8000 + i}, {"protocol", "tcp"}}}},
                             {"securityOptions", {"no-new-privileges"}}}}}}}}});
  }
  return nlohmann::ordered_json{{"modules", modules}, {"header", {{"modules", {{"hash", std::string(64, 'c')}}}}}}.dump();
}

// libcurl write callback: returning size * count reports every byte as handled while keeping none.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A new easy handle for each call, with FORBID_REUSE, so every request makes a full TLS handshake
// over HTTP/1.1 without ALPN.
bool curlWithPemKey(const updater::backend_testing::BackendPki& pki, const std::string& url) {
  CURL* curl = curl_easy_init();
  const std::string ca = pki.file("backend_root.cert.pem"), cert = pki.file("MOS.cert.pem"),
                    key = pki.file("MOS.key.pem");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.c_str());
  curl_easy_setopt(curl, CURLOPT_SSLKEY, key.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok;
}

}  // namespace

int main() {
  updater::backend_testing::BackendPki pki;
  // The chain is backend_root, then inter as a CA, then signer with code-signing usage.
  pki.make("inter", {.issuer = "backend_root", .ca = true});
  pki.make("signer", {.issuer = "inter", .keyUsage = "digitalSignature", .extendedKeyUsage = "codeSigning"});
  const std::string plain = twentyModules();
  // The list is signed by signer with ES256 and carries signer and inter as its certificate chain.
  const std::string token =
      updater::backend_testing::makeSignedList(pki.dir().path().string(), {{"signer", "inter"}, "signer", "ES256", plain});
  const auto root = edge_testing::readBytes(pki.file("backend_root.cert.der"));
  // Both verifiers are checked once before timing, so the timed loops measure successful
  // verification.
  if (!vora::decode_vora(token, root, false)) {
    std::fprintf(stderr, "the signed list does not verify\n");
    return 1;
  }

  // The raw peer gets the same root DER and the base64 of signer then inter, the order in which
  // rawVerify reads end entity and intermediate.
  bench::RawInput raw{token, {}, root};
  for (const char* name : {"signer", "inter"}) {
    const auto der = edge_testing::readBytes(pki.file(std::string(name) + ".cert.der"));
    raw.x5cBase64.push_back(updater::encoding::encode_base64(der));
  }
  if (!bench::rawVerify(raw)) {
    std::fprintf(stderr, "the raw peer does not verify\n");
    return 1;
  }

  constexpr int kRounds = 2000;
  const auto [verify, peer] = sideBySide(
      kRounds, [&] { (void)vora::decode_vora(token, root, false); }, [&] { (void)bench::rawVerify(raw); });
  updater::api::deployments::SimpleResponse response{200, "application/vora", token, std::nullopt, std::nullopt};
  // The raw peer is timed again here in its own alternation with parse_deployments.
  const auto [whole, peerAgain] = sideBySide(
      kRounds, [&] { (void)updater::api::deployments::parse_deployments(response, root, false); },
      [&] { (void)bench::rawVerify(raw); });
  const auto [reader, nlohmannParse] = sideBySide(
      kRounds, [&] { (void)updater::api::updatelist::read_update_list_text(plain); },
      [&] {
        const auto parsed = nlohmann::json::parse(plain);
        // The parse result is checked, so the parse has a visible effect; text is printed only if
        // it is empty.
        if (parsed.empty()) std::fprintf(stderr, "empty\n");
      });

  // The store folder is set to the PKI folder before the crypto API and the client are created.
  setenv("HSM_STORE_DIR", pki.dir().path().c_str(), 1);
  auto server = pki.server("backend");
  // The server answers the manifest path with status 200 and an empty JSON object.
  server->setScript({{"manifest", {{"status", 200}, {"body", "{}"}}}});
  auto api = cryptoapi_sys::FfiCryptoApi::create();
  auto client = updater::http_client::cryptoapi::container_update_trustzone(
      updater::settings::Settings{}, cryptoapi::CryptoApiStore(api, "MOS"));
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().chain().c_str());
    return 1;
  }
  const std::string url = server->url() + "/vehicle/manifest?baseline=x";
  // Only 100 requests, 20 per block, since each one makes a full handshake.
  constexpr int kRequests = 100;
  const auto [hsmRequest, pemRequest] = sideBySide(
      kRequests,
      [&] {
        // A failed request is reported but does not stop the timing.
        if (!client->send({"GET", url, {}, {}})) std::fprintf(stderr, "request failed\n");
      },
      [&] {
        if (!curlWithPemKey(pki, url)) std::fprintf(stderr, "request failed\n");
      });

  // All results are printed together once every measurement has finished.
  print("decode_vora (chain + ES256)", verify, "raw OpenSSL", peer);
  print("parse_deployments (vora + list)", whole, "raw OpenSSL", peerAgain);
  print("strict reader, 20 modules", reader, "nlohmann::json::parse", nlohmannParse);
  print("backend request, HSM key", hsmRequest, "libcurl, PEM key", pemRequest);
  return 0;
}
