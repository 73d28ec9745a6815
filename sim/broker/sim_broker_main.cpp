// Runs the test broker until SIGINT or SIGTERM, for scripts and tools/run.
//   sim_broker [--port N] [--anonymous] [--pad-byte N] [--kick-topic T] [--log-file F]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/broker/test_broker.h"

int main(int argc, char** argv) {
  sim::TestBrokerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--anonymous") {
      options.anonymous = true;
    } else if (arg == "--pad-byte" && hasValue) {
      options.padByte = static_cast<std::uint8_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--kick-topic" && hasValue) {
      options.kickTopic = argv[++i];
    } else if (arg == "--log-file" && hasValue) {
      options.logFile = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--anonymous] [--pad-byte N] [--kick-topic T] [--log-file F]\n", argv[0]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto broker = sim::TestBroker::start(options);
  if (!broker) {
    std::fprintf(stderr, "sim_broker: the broker did not start\n");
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
