// A real mosquitto broker for tests and tools/run, on a free loopback port.
//
//   #include "test_broker.h"                 // CMake target: test_broker
//   auto broker = sim::TestBroker::start();  // with the SIPHASH-HMAC plugin
//   ASSERT_TRUE(broker);                     // nullopt: could not start
//   client.init("svc", "127.0.0.1", broker->port(), true);
//   broker->stop();     // SIGTERM by process id, waits for the exit
//   broker->restart();  // again on the same port
//
// Options: `anonymous` starts a listener without the plugin (an
// authenticating CONNECT is then refused with 0x8C); `padByte` overrides the
// key pad byte of the plugin; `kickTopic` names a topic on which a message
// whose payload is a client id disconnects that client with reason 0x98.
// The configuration lives in a temporary folder that the broker removes when
// destroyed; the destructor also stops the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct TestBrokerOptions {
  // 0: a free port that the kernel hands out.
  int port = 0;
  bool anonymous = false;
  // With the plugin: refuse a CONNECT without the authentication method
  // (0x87) instead of admitting it unauthenticated.
  bool refuseUnauthenticated = false;
  std::optional<std::uint8_t> padByte;
  std::string kickTopic;
  // The broker's own log (all levels) goes to this file when set.
  std::string logFile;
  std::chrono::milliseconds startTimeout{std::chrono::seconds(10)};
};

class TestBroker {
 public:
  static std::optional<TestBroker> start(TestBrokerOptions options = {});

  TestBroker(TestBroker&& other) noexcept;
  TestBroker& operator=(TestBroker&&) = delete;
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;
  ~TestBroker();

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Ends the broker process (SIGTERM, SIGKILL after a grace time) and reaps it.
  void stop();
  // Kills the broker without a clean shutdown (SIGKILL).
  void kill();
  // Starts it again on the same port; false when it did not come up.
  bool restart();

 private:
  TestBroker(TestBrokerOptions options, std::string dir, int port);
  bool launch();
  void end(int signal);

  TestBrokerOptions options_;
  std::string dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  pid_t pid_ = -1;
};

// A free TCP port on the loopback interface, as the kernel hands it out.
int freeLoopbackPort();

}  // namespace sim
