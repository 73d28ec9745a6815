/*
 * Runs a private podman API service as a child process whose configuration and storage all live in
 * its own temporary folder. The constructor writes containers.conf and storage.conf, launches
 * "podman system service" on the socket with an environment naming those files, and waits up to 30
 * seconds for the socket. run() calls the podman command line with the same environment, so it
 * sees the same storage. The destructor sends SIGTERM, and then SIGKILL if the process has not
 * exited.
 */
#include "updater/backend/testing/podman_service.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "testing/eventually.h"

namespace updater::backend_testing {
namespace {

// One environment for both the service and the command line, with a fixed PATH and HOME and
// XDG_RUNTIME_DIR inside the folder.
std::map<std::string, std::string> environmentOf(const edge_testing::TempDir& dir) {
  return {{"CONTAINERS_CONF", dir.file("containers.conf")},
          {"CONTAINERS_STORAGE_CONF", dir.file("storage.conf")},
          {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
          {"HOME", dir.path().string()},
          {"XDG_RUNTIME_DIR", dir.file("xdg")}};
}

}  // namespace

PodmanService::PodmanService(const std::string& socketPath)
    : socket_(socketPath.empty() ? dir_.file("podman.sock") : socketPath) {
  // Directories the configuration files name must exist before podman starts.
  for (const char* sub : {"static", "tmp", "volumes", "graph", "run", "xdg"}) {
    std::filesystem::create_directories(dir_.file(sub));
  }
  std::ofstream(dir_.file("containers.conf"))
      << "[containers]\nnetns = \"host\"\n"
      << "[engine]\nruntime = \"runc\"\ncgroup_manager = \"cgroupfs\"\nevents_logger = \"file\"\n"
      << "events_logfile_path = \"" << dir_.file("events.log") << "\"\n"
      << "static_dir = \"" << dir_.file("static") << "\"\ntmp_dir = \"" << dir_.file("tmp") << "\"\n"
      << "volume_path = \"" << dir_.file("volumes") << "\"\n";
  std::ofstream(dir_.file("storage.conf")) << "[storage]\ndriver = \"vfs\"\ngraphroot = \"" << dir_.file("graph")
                                           << "\"\nrunroot = \"" << dir_.file("run") << "\"\n";
  // --time=0 keeps the service from exiting when idle; its output goes to the "output" file, which
  // the start error below quotes.
  process_ = std::make_unique<edge_testing::ChildProcess>(
      "/usr/bin/podman", std::vector<std::string>{"system", "service", "--time=0", "unix://" + socket_},
      environmentOf(dir_), dir_.file("output"));
  // Readiness means the path exists and is a socket; a regular file at that path would not count.
  const bool started = edge_testing::eventually(
      [this] {
        struct stat info {};
        return ::stat(socket_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
      },
      std::chrono::seconds(30));
  if (!started) throw std::runtime_error("podman service did not start: " + output());
}

PodmanService::~PodmanService() {
  process_->signal(SIGTERM);
  // Ten seconds' grace for a clean stop, then a kill and a shorter wait.
  if (!process_->waitForExit(std::chrono::seconds(10))) {
    process_->signal(SIGKILL);
    process_->waitForExit(std::chrono::seconds(5));
  }
}

std::string PodmanService::run(const std::string& arguments) const {
  std::string command;
  // The assignments prefix the command, so the shell gives them to this podman process alone.
  for (const auto& [name, value] : environmentOf(dir_)) command += name + "='" + value + "' ";
  // 2>&1 puts error text into the returned output too.
  command += "/usr/bin/podman " + arguments + " 2>&1";
  std::string out;
  // If popen fails, the result is simply empty.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return out;
}

std::string PodmanService::output() const { return edge_testing::readFile(dir_.file("output")); }

}  // namespace updater::backend_testing
