// routinegate: bridges the vehicle's diagnostics to the modules.
#include <sys/prctl.h>

#include <exception>
#include <future>
#include <string>
#include <vector>

#include "common/process/shutdown_request.h"
#include "common/process/signal_waiter.h"
#include "routinegate/main/composition_root.h"
#include "routinegate/main/log_level.h"
#include "routinegate/main/routine_gate.h"
#include "routinegate/main/shutdown_handling.h"

#ifndef ROUTINEGATE_GIT_COMMIT
#define ROUTINEGATE_GIT_COMMIT "unknown"
#endif

namespace {

constexpr const char* kVersion = "1.15.1";
// Build tokens, written in lower case in the version line.
constexpr const char* kPlatformToken = "koru1";
constexpr const char* kReleaseToken = "tr09";

// Created before main runs: the first component logger sets the process's
// logging defaults.
logging::ComponentLogger mainLog("Main");
edge_process::ShutdownRequest shutdownRequest(routinegate::shutdownHandling(mainLog));

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread exists, so that only the waiter's thread takes them.
  edge_process::SignalWaiter::blockShutdownSignals();
  edge_process::SignalWaiter signals([](int signalNumber) { shutdownRequest.onSignal(signalNumber); }, "rg_signals");
  try {
    std::unique_ptr<routinegate::Container> container = routinegate::getRoutineGateComponent();
    env_vars::IEnvVars& env = container->envVars();
    mainLog->info("START routinegate");
    mainLog.writeKpi(0, "Inner Init Start");
    mainLog->info("RG_VER: {}+{}-{}", kVersion, kPlatformToken, kReleaseToken);
    routinegate::chooseLogLevel(mainLog, env.get(env_vars::LogLevel), std::vector<std::string>(argv + 1, argv + argc));
    env.logAll();
    mainLog->info("RG_CFG: ROUTINEGATE_GIT_COMMIT : {}", ROUTINEGATE_GIT_COMMIT);
    mainLog->info("RG_CFG: PROTO_GIT_COMMIT : {} (Proto interface version)", "");
    // The kernel keeps the first 15 bytes of the name.
    if (prctl(PR_SET_NAME, routinegate::kRegistrationName, 0, 0, 0) != 0) {
      throw std::runtime_error("failed to set thread name");
    }

    routinegate::IRoutineGate& application = container->routineGate();
    std::future<void> shutdown = shutdownRequest.future();
    application.run(shutdown);
    shutdown = {};
    container.reset();

    mainLog.writeKpi(4, std::string("Application ") + routinegate::kRegistrationName + " Shutting Down");
    mainLog->info("EXIT routinegate");
    return 0;
  } catch (const std::exception& e) {
    mainLog->error("Caught exception in main: {}", e.what());
  } catch (...) {
    mainLog->error("Caught unknown exception in main");
  }
  return 1;
}
