/*
 * Starts a token service and a registry as child processes in a fresh temporary folder, and lets
 * tests push archives, read the recorded token requests and inspect the registry's log and
 * storage. The constructor's order matters: the signing certificate, users file and certs folder
 * exist before the token service starts. The token service's port is then read back from its port
 * file to build the realm that goes into the registry's config. Only then is the registry launched
 * and polled until its port accepts connections. The other methods read files that the two
 * processes write under that same folder.
 */
#include "sim/registry_token/test_registry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/script_files.h"
#include "testing/test_cert.h"

namespace sim {
namespace {

// The one user that push authenticates as; the constructor adds it to the users file before the
// token service starts.
constexpr const char* kPusher = "pusher";
constexpr const char* kPusherPassword = "push-secret";

// Asks for a clean exit first and sends SIGKILL only when the process is still running after 10
// seconds.
void stop(edge_testing::ChildProcess& process) {
  process.signal(SIGTERM);
  if (!process.waitForExit(std::chrono::seconds(10))) {
    process.signal(SIGKILL);
    process.waitForExit(std::chrono::seconds(5));
  }
}

// Runs the command through the shell with stderr folded into stdout, so the returned text carries
// error messages too; *status gets pclose's wait status, or -1 when the pipe could not be opened.
std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  // Reads in chunks until fread returns 0, so output of any length is kept whole.
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  *status = ::pclose(pipe);
  return out;
}

}  // namespace

TestRegistry::TestRegistry(const TestRegistryOptions& options) {
  const std::string dir = dir_.path().string();
  // A CA-flagged signing certificate for the token service's signing key; the registry config
  // names it as rootcertbundle, so the registry accepts tokens signed with it.
  edge_testing::makeTestCert(dir, "signing", {.commonName = "token signer", .ca = true});
  std::filesystem::create_directories(dir_.file("storage"));
  std::filesystem::create_directories(dir_.file("certs"));
  // The pushing command finds this CA through --dest-cert-dir pointing at this folder.
  std::filesystem::copy_file(options.ca, dir_.file("certs/ca.crt"));
  addUser(kPusher, kPusherPassword);

  token_ = std::make_unique<edge_testing::ChildProcess>(
      SIM_REGISTRY_TOKEN_PROGRAM,
      std::vector<std::string>{"--cert", options.cert, "--key", options.key, "--signing-cert",
                               dir_.file("signing.cert.pem"), "--signing-key", dir_.file("signing.key.pem"),
                               "--users", dir_.file("users"), "--service", kService, "--issuer", "test-issuer",
                               "--port-file", dir_.file("token.port"), "--record", dir_.file("token.jsonl")},
      std::map<std::string, std::string>{}, dir_.file("token.out"));
  // The token service picks its own port and writes it to token.port; polling for a readable
  // integer covers the time before the file exists or holds a number.
  int tokenPort = 0;
  if (!edge_testing::eventually([&] { return std::ifstream(dir_.file("token.port")) >> tokenPort ? true : false; },
                                std::chrono::seconds(20))) {
    throw std::runtime_error("token service did not start: " + edge_testing::readFile(dir_.file("token.out")));
  }
  realm_ = "https://127.0.0.1:" + std::to_string(tokenPort) + "/token";

  // The registry takes its port from the config, so a free one is chosen here beforehand.
  const int port = edge_testing::freeLoopbackPort();
  host_ = "127.0.0.1:" + std::to_string(port);
  // Service, issuer and signing certificate here are the same values given to the token service,
  // so tokens it issues pass the registry's checks.
  std::ofstream(dir_.file("config.yml"))
      << "version: 0.1\n"
      << "log:\n  level: info\n  accesslog:\n    disabled: false\n"
      << "storage:\n  filesystem:\n    rootdirectory: " << dir_.file("storage") << "\n  delete:\n    enabled: true\n"
      << "http:\n  addr: " << host_ << "\n  tls:\n    certificate: " << options.cert << "\n    key: " << options.key
      << "\n"
      << "auth:\n  token:\n    realm: " << realm_ << "\n    service: " << kService
      << "\n    issuer: test-issuer\n    rootcertbundle: " << dir_.file("signing.cert.pem") << "\n";
  registry_ = std::make_unique<edge_testing::ChildProcess>(
      "/usr/bin/docker-registry", std::vector<std::string>{"serve", dir_.file("config.yml")},
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, dir_.file("registry.out"));
  // The registry writes no port file, so readiness is judged by a TCP connect succeeding within 30
  // seconds; the probe socket is closed at once.
  const bool listening = edge_testing::eventually(
      [&] {
        const int fd = edge_testing::connectTo("127.0.0.1", port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      std::chrono::seconds(30));
  if (!listening) throw std::runtime_error("registry did not start: " + output());
}

// Stops the registry first, then the token service, each with SIGTERM and SIGKILL as fallback.
TestRegistry::~TestRegistry() {
  stop(*registry_);
  stop(*token_);
}

// Appends a "user:password" line, so earlier users stay and a repeated user is written again as
// another line.
void TestRegistry::addUser(const std::string& user, const std::string& password) const {
  std::ofstream(dir_.file("users"), std::ios::app) << user << ":" << password << "\n";
}

std::string TestRegistry::push(const std::string& archive, const std::string& reference) const {
  const std::string digestFile = dir_.file("pushed.digest");
  // Removing the old digest file keeps a digest left by an earlier push from being returned.
  std::filesystem::remove(digestFile);
  int status = 0;
  // Paths are single-quoted for the shell; host and reference are not, so they must hold no shell
  // characters.
  const std::string out = runCommand(
      "HOME='" + dir_.path().string() + "' /usr/bin/skopeo --insecure-policy copy -q --dest-creds " + kPusher + ":" +
          kPusherPassword + " --dest-cert-dir '" + dir_.file("certs") + "' --digestfile '" + digestFile +
          "' docker-archive:'" + archive + "' docker://" + host_ + "/" + reference,
      &status);
  if (status != 0) throw std::runtime_error("skopeo push failed: " + out);
  return edge_testing::readFile(digestFile);
}

std::vector<nlohmann::json> TestRegistry::tokenRequests() const {
  std::vector<nlohmann::json> requests;
  // Each line of token.jsonl holds one JSON object; parse throws on a malformed line.
  for (const auto& line : edge_testing::readLines(dir_.file("token.jsonl"))) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

std::size_t TestRegistry::countRequests(const std::string& requestLineStart) const {
  const std::string log = output();
  // The leading quote anchors the match at the start of the quoted request line. For example, "GET
  // /v2/" matches "\"GET /v2/x/blobs/...". The search resumes one character past each hit, so
  // every occurrence is counted.
  const std::string needle = "\"" + requestLineStart;
  std::size_t count = 0;
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

std::string TestRegistry::output() const { return edge_testing::readFile(dir_.file("registry.out")); }

std::string TestRegistry::blobFile(const std::string& digest) const {
  // "sha256:abcd…" gives hex "abcd…" and the path ".../sha256/ab/abcd…/data"; without a colon,
  // npos + 1 wraps to 0 and the whole string is used as hex.
  const std::string hex = digest.substr(digest.find(':') + 1);
  return dir_.file("storage/docker/registry/v2/blobs/sha256/" + hex.substr(0, 2) + "/" + hex + "/data");
}

}  // namespace sim
