/*
 * Runs the updater program as a child of the test. The constructor writes a TOML settings file
 * into its own temp dir. The file is built from the world's deployd socket and broker port plus
 * the caller's check lines and extra tables. The program is started with that file and its own
 * ara::log file. Log queries reread the file each time, so the waits poll it. The destructor ends
 * the child with SIGTERM and falls back to SIGKILL.
 */
#include "updater/engine/main/testing/updater_process.h"

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "testing/eventually.h"
#include "updater/engine/main/testing/log_times.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace updater::vehicle_world {
namespace {

using namespace std::chrono_literals;

}  // namespace

UpdaterProcess::UpdaterProcess(const VehicleWorld& world, const UpdaterOptions& options)
    : m_araLog(m_dir.file("ara.log")) {
  const std::string settings = m_dir.file("updater.toml");
  // The caller's check lines go directly under [check]. extraSettings comes last, so it can only
  // add tables after [cl_sdk_config].
  std::ofstream(settings) << "[check]\n"
                          << options.check << "\n"
                          << "[corvane]\n"
                             "deployment_daemon_socket_path=\"" << world.deployd->socketPath() << "\"\n"
                             "module_daemon_socket_path=\"/run/stramo/module.sock\"\n"
                             "[http]\nbackoff_secs=0\nretries=0\noverall_timeout_secs=60\nconnect_timeout=5\n"
                             "download_dir=\"/data/stramo/download\"\n"
                             "[cl_sdk_config]\npath='{\"hostname\": \"127.0.0.1\", \"port\": "
                          << world.brokerPort() << "}'\n"
                          << options.extraSettings << "\n";
  m_process = std::make_unique<edge_testing::ChildProcess>(
      UPD_UPDATER_PROGRAM, std::vector<std::string>{"-c", settings, "--log-level", options.logLevel},
      std::map<std::string, std::string>{{"ARA_LOG_FILE", m_araLog}, {"HSM_STORE_DIR", world.dir().path().string()}},
      m_dir.file("output.txt"));
}

UpdaterProcess::~UpdaterProcess() {
  m_process->signal(SIGTERM);
  // waitForExit gives nothing when the child is still running after 20 s; only then is SIGKILL
  // sent.
  if (!m_process->waitForExit(20s)) {
    m_process->signal(SIGKILL);
    m_process->waitForExit(5s);
  }
}

bool UpdaterProcess::waitForConfigurationWait(std::chrono::milliseconds limit) const {
  // Six topics subscribed, each acknowledged.
  return waitForLog("Initialising: Waiting for configuration", limit) &&
         waitForLogCount("on_message_ack_status : ", 6, limit);
}

std::string UpdaterProcess::log() const { return edge_testing::readFile(m_araLog); }

bool UpdaterProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  return edge_testing::waitForText(m_araLog, text, limit);
}

std::size_t UpdaterProcess::countLog(const std::string& text) const { return occurrences(m_araLog, text); }

bool UpdaterProcess::waitForLogCount(const std::string& text, std::size_t count,
                                     std::chrono::milliseconds limit) const {
  // At least, not exactly: lines logged after the count was reached do not turn success into
  // failure.
  return edge_testing::eventually([&] { return countLog(text) >= count; }, limit);
}

std::string UpdaterProcess::output() const { return edge_testing::readFile(m_dir.file("output.txt")); }

std::string UpdaterProcess::problems() const {
  std::string shown = output();
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    // Levels are matched with surrounding spaces so that words which merely contain them do not
    // count. "panic" has no spaces and matches anywhere. The break adds each line at most once.
    for (const char* level : {" warn ", " error ", " fatal ", "panic"}) {
      if (line.find(level) != std::string::npos) {
        shown += line + "\n";
        break;
      }
    }
  }
  return shown;
}

}  // namespace updater::vehicle_world
