// Logs in the ways a program ends, for the tests of the log writer:
//   log_probe threads    8 threads log 500 records each, then main returns
//   log_probe exit       one record, then exit(0)
//   log_probe return     one record, then main returns
//   log_probe terminate  one error record, then std::terminate
//   log_probe late       a record from an exit handler run after the writer stopped
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ara/log/logging.h"

namespace {

void logLate() { ara::log::CreateLogger("LATE", "after the writer").LogInfo() << "written after the writer stopped"; }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  // Registered before the first record, so it runs after the writer stops.
  if (mode == "late") std::atexit(logLate);
  ara::log::InitLogging("TEST", "test app", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote);
  auto& logger = ara::log::CreateLogger("CTXT", "test context");
  if (mode == "threads") {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < 500; ++i) logger.LogInfo() << "thread " << t << " record " << i << " " << std::string(200, 'x');
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  }
  if (mode == "exit") {
    logger.LogInfo() << "last record before exit";
    std::exit(0);
  }
  if (mode == "return") {
    logger.LogInfo() << "last record before return";
    return 0;
  }
  if (mode == "terminate") {
    logger.LogInfo() << "queued record before the error";
    logger.LogError() << "last record before terminate";
    std::terminate();
  }
  if (mode == "late") {
    logger.LogInfo() << "record while the writer runs";
    return 0;
  }
  return 2;
}
