/*
 * Runs sim_deployd as a child process for tests. The constructor writes an empty script, starts
 * the program with its socket, script and record files, and then waits for the socket. setScript
 * rewrites the script file, and requests reads back the recorded JSON lines one by one.
 */
#include "sim/deployd/deployd.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "testing/eventually.h"
#include "testing/script_files.h"

namespace sim {

Deployd::Deployd(const std::string& socketPath)
    : socket_(socketPath.empty() ? dir_.file("deployd.sock") : socketPath) {
  // Written before the program starts, so the script path it is given already holds a JSON object.
  setScript(nlohmann::json::object());
  process_ = std::make_unique<edge_testing::ChildProcess>(
      SIM_DEPLOYD_PROGRAM,
      std::vector<std::string>{"--socket", socket_, "--script", dir_.file("script.json"), "--record",
                               dir_.file("requests.jsonl")},
      std::map<std::string, std::string>{}, dir_.file("output"));
  // The socket path existing as a socket counts as the program being up; it gets up to 20 s.
  const bool started = edge_testing::eventually(
      [this] {
        struct stat info {};
        return ::stat(socket_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
      },
      std::chrono::seconds(20));
  // The program's output goes into the message to show why it did not come up.
  if (!started) throw std::runtime_error("sim_deployd did not start: " + output());
}

Deployd::~Deployd() {
  process_->signal(SIGTERM);
  process_->waitForExit(std::chrono::seconds(5));
}

void Deployd::setScript(const nlohmann::json& script) {
  // Written atomically, so the program never reads a half-written script.
  edge_testing::writeFileAtomically(dir_.file("script.json"), script.dump());
}

std::vector<nlohmann::json> Deployd::requests() const {
  std::vector<nlohmann::json> result;
  for (const auto& line : edge_testing::readLines(dir_.file("requests.jsonl"))) {
    // Parsed without exceptions: a line that is not JSON becomes a discarded value instead of
    // throwing.
    result.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return result;
}

std::string Deployd::output() const { return edge_testing::readFile(dir_.file("output")); }

}  // namespace sim
