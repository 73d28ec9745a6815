// The real updater program as a child of a test inside its namespaces: a
// settings file naming the world's broker and deployd, the HSM store of the
// world, ara::log into a file of its own, debug level. Ended by SIGTERM (then
// SIGKILL) when the object goes, if it has not ended before.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace updater::vehicle_world {

class VehicleWorld;

struct UpdaterOptions {
  std::string check;          // lines of the [check] table, e.g. "delete_unused_images = false"
  std::string extraSettings;  // further TOML tables appended to the settings file
  std::string logLevel = "debug";
};

class UpdaterProcess {
 public:
  explicit UpdaterProcess(const VehicleWorld& world, const UpdaterOptions& options = {});
  ~UpdaterProcess();
  UpdaterProcess(const UpdaterProcess&) = delete;
  UpdaterProcess& operator=(const UpdaterProcess&) = delete;

  // Waits until the vehicle connection subscribed its topics and the engine
  // waits for the VIN and the URL: the moment for VehicleWorld::configure.
  bool waitForConfigurationWait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The ara::log file; lines reach it asynchronously, so wait for them.
  const std::string& araLog() const { return m_araLog; }
  std::string log() const;
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // How often the text occurs in the log so far.
  std::size_t countLog(const std::string& text) const;
  // Until the log holds the text at least `count` times.
  bool waitForLogCount(const std::string& text, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Standard output and error.
  std::string output() const;
  // Standard output and error, then the log's warnings, errors and panic
  // records: what a failed expectation about the process should show.
  std::string problems() const;

  pid_t pid() const { return m_process->pid(); }
  void signal(int number) const { m_process->signal(number); }
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return m_process->waitForExit(limit);
  }

 private:
  edge_testing::TempDir m_dir{"updproc"};
  std::string m_araLog;
  std::unique_ptr<edge_testing::ChildProcess> m_process;
};

}  // namespace updater::vehicle_world
