// Runs the test broker until SIGINT or SIGTERM, for scripts and tools/run.
//   sim_broker [--port N] [--anonymous] [--pad-byte N] [--kick-topic T] [--log-file F]
// With the SIPHASH-HMAC plugin (without --anonymous) a client that does not
// authenticate is refused, as the vehicle's broker refuses it. Exit code 1
// when the broker does not start (a taken port says so), 2 for a bad
// command line.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/broker/test_broker.h"
#include "sim/command_line/command_line.h"
#include "testing/port_in_use.h"

int main(int argc, char** argv) {
  namespace cl = sim::command_line;
  constexpr const char* kProgram = "sim_broker";
  constexpr const char* kUsage = "[--port N] [--anonymous] [--pad-byte N] [--kick-topic T] [--log-file F]";
  sim::TestBrokerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      const std::string text = argv[++i];
      const auto port = cl::parsePort(text);
      if (!port) return cl::refuse(kProgram, kUsage, "the port '" + text + "' is not a number from 1 to 65535");
      options.port = *port;
    } else if (arg == "--anonymous") {
      options.anonymous = true;
    } else if (arg == "--pad-byte" && hasValue) {
      options.padByte = static_cast<std::uint8_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--kick-topic" && hasValue) {
      options.kickTopic = argv[++i];
    } else if (arg == "--log-file" && hasValue) {
      options.logFile = argv[++i];
    } else if (cl::asksForHelp(arg)) {
      return cl::refuse(kProgram, kUsage);
    } else {
      return cl::refuse(kProgram, kUsage, "unknown option or missing value: '" + arg + "'");
    }
  }
  options.refuseUnauthenticated = !options.anonymous;
  if (options.port > 0 && edge_testing::loopbackPortInUse(options.port)) {
    std::fprintf(stderr, "sim_broker: port %d on 127.0.0.1 is already in use by another process\n", options.port);
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto broker = sim::TestBroker::start(options);
  if (!broker) {
    std::fprintf(stderr, "sim_broker: the broker did not start%s\n",
                 options.port > 0 && edge_testing::loopbackPortInUse(options.port)
                     ? " (the port was taken meanwhile)" : "");
    return 1;
  }
  std::printf("broker listening on %s:%d (pid %d)\n", broker->host().c_str(), broker->port(),
              static_cast<int>(broker->pid()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  broker->stop();
  return 0;
}
