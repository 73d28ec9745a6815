/*
 * Runs the update backend as a child process driven through files in its own temporary folder: a
 * script it answers from, a port file it writes on start, and a JSONL log of requests. The
 * constructor writes an empty script first, so the file exists before the process starts. It then
 * waits up to 20 seconds for the port file. The other methods only read or replace those files.
 */
#include "sim/update_backend/update_backend.h"

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/eventually.h"
#include "testing/script_files.h"

namespace sim {

UpdateBackend::UpdateBackend(const UpdateBackendOptions& options) {
  setScript(nlohmann::json::object());
  std::vector<std::string> args{"--port-file", dir_.file("port"), "--cert", options.certChain,
                                "--key",       options.key,        "--client-auth", options.clientAuth,
                                "--tls",       options.tls,        "--script", dir_.file("script.json"),
                                "--record",    dir_.file("requests.jsonl")};
  // --client-ca is passed only when a CA file is given.
  if (!options.clientCa.empty()) args.insert(args.end(), {"--client-ca", options.clientCa});
  process_ = std::make_unique<edge_testing::ChildProcess>(SIM_UPDATE_BACKEND_PROGRAM, args,
                                                          std::map<std::string, std::string>{}, dir_.file("output"));
  const bool started = edge_testing::eventually(
      [this] {
        std::ifstream in(dir_.file("port"));
        // port_ is assigned inside the lambda; the check turns true once a whole integer is
        // parsed.
        return static_cast<bool>(in >> port_);
      },
      std::chrono::seconds(20));
  if (!started) throw std::runtime_error("sim_update_backend did not start: " + output());
}

UpdateBackend::~UpdateBackend() {
  process_->signal(SIGTERM);
  process_->waitForExit(std::chrono::seconds(5));
}

std::string UpdateBackend::url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

void UpdateBackend::setScript(const nlohmann::json& script) {
  // Each call replaces the whole script through writeFileAtomically rather than merging with the
  // previous one.
  edge_testing::writeFileAtomically(dir_.file("script.json"), script.dump());
}

std::vector<nlohmann::json> UpdateBackend::requests() const {
  std::vector<nlohmann::json> result;
  for (const auto& line : edge_testing::readLines(dir_.file("requests.jsonl"))) {
    // With exceptions off, a malformed line yields a discarded value instead of throwing, so the
    // result still holds one entry per line.
    result.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return result;
}

std::string UpdateBackend::output() const { return edge_testing::readFile(dir_.file("output")); }

// headers is an array of [name, value] pairs; the first case-insensitive match wins, and "" comes
// back both for a missing header and an empty value, which hasHeader tells apart.
std::string headerOf(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request.at("headers")) {
    if (strcasecmp(pair.at(0).get<std::string>().c_str(), name.c_str()) == 0) return pair.at(1).get<std::string>();
  }
  return "";
}

bool hasHeader(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request.at("headers")) {
    if (strcasecmp(pair.at(0).get<std::string>().c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace sim
