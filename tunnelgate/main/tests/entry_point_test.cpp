/*
 * Drives tunnelgate_main with injected Application_factory callbacks and checks the exit code and
 * log lines of each start-up failure path. The fixture builds a null-terminated argv with the
 * program name first. Before each test it unsets VI_CONNECTOR_CONFIG and points both gRPC targets
 * at a port nothing serves, while a Log_capture collects everything the entry logs. substitutes
 * builds a real Application but can swap in a System_calls that refuses signal handlers or an
 * Https_protocol whose parser set-up fails. Other tests pass factories that throw, so the entry's
 * catch paths run.
 */
#include "tunnelgate/main/entry_point.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;

// Refusing every handler sends the entry down its signal set-up failure path, which the test
// expects to end with code 50.
class Refusing_signal_layer : public System_calls {
 public:
  bool os_set_signal_handler(Signal_handler_function, int) override { return false; }
};

class Broken_parser : public Https_protocol {
 public:
  // A false result here is what the test expects to end with code 55.
  bool init_parser() override { return false; }
};

struct Entry_fixture : ::testing::Test {
  void SetUp() override {
    // No VI connector file: the stand-in starts the session as the vehicle
    // would. Endpoints that nothing serves: the clients just retry.
    ::unsetenv("VI_CONNECTOR_CONFIG");
    ::setenv("TG_HEALTH_CONNECTOR_TARGET", "127.0.0.1:1", 1);
    ::setenv("TG_DIAGNOSTICS_TARGET", "127.0.0.1:1", 1);
  }
  // Takes the vector by value so argv can point into its strings, which stay alive until
  // tunnelgate_main returns.
  int run(std::vector<std::string> arguments, const Application_factory& factory) {
    arguments.insert(arguments.begin(), "tunnelgate");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // argc counts the program name but not the trailing nullptr, so {"-l", "1"} gives 3.
    return tunnelgate_main(static_cast<int>(arguments.size()), argv.data(), factory);
  }
  testing::Log_capture log;
};

// Captures both flags by value so the returned factory outlives this call; each call builds fresh
// layers and passes the configuration fields and timeouts on to Application unchanged.
Application_factory substitutes(bool refuse_signals, bool broken_parser) {
  return [=](const Configuration& c, std::chrono::nanoseconds client_timeout, int poll_timeout_ms) {
    std::unique_ptr<System_calls> layer =
        refuse_signals ? std::make_unique<Refusing_signal_layer>() : std::make_unique<System_calls>();
    std::unique_ptr<Https_protocol> parser =
        broken_parser ? std::make_unique<Broken_parser>() : std::make_unique<Https_protocol>();
    return std::make_unique<Application>(c.port, c.max_clients, client_timeout, poll_timeout_ms, c.idle_timeout_s,
                                         c.incomplete_timeout_ms, std::move(layer), std::move(parser));
  };
}

TEST_F(Entry_fixture, StartUpFailuresGiveTheirCodesWithoutStarting) {
  struct Case {
    bool refuse_signals;
    bool broken_parser;
    int code;
    const char* error;
  };
  for (const Case& c : {Case{true, false, 50, "Could not set up signal handling!"},
                        Case{false, true, 55, "Could not initialize parser for connect message!"}}) {
    SCOPED_TRACE(c.code);
    // Each case clears the capture so its checks see only its own run.
    log.clear();
    EXPECT_EQ(run({"-l", "1"}, substitutes(c.refuse_signals, c.broken_parser)), c.code);
    EXPECT_TRUE(log.contains(c.error));
    // A failed start must not have sent any readiness notification.
    EXPECT_FALSE(log.containsText("sd_notify triggered"));
    // The shutdown line is logged even when start-up fails.
    EXPECT_TRUE(log.contains("Application tunnelgate Shutting Down"));
  }
}

TEST_F(Entry_fixture, ExceptionsReachingTheEntryGive75) {
  // A std::exception escaping the factory is caught by the entry, which logs its what() text and
  // returns 75.
  EXPECT_EQ(run({}, [](const Configuration&, std::chrono::nanoseconds, int) -> std::unique_ptr<Application> {
              throw std::runtime_error("boom");
            }),
            75);
  EXPECT_TRUE(log.contains("Exception caught in main(): boom"));
  // A thrown int reaches the second catch path, which returns the same code 75 with its own
  // message.
  EXPECT_EQ(run({}, [](const Configuration&, std::chrono::nanoseconds, int) -> std::unique_ptr<Application> {
              throw 7;
            }),
            75);
  EXPECT_TRUE(log.contains("Non-std exception caught in main()"));
  EXPECT_TRUE(log.contains("Application tunnelgate Shutting Down"));
}

TEST_F(Entry_fixture, MissingArgumentVectorGives80AndAnEmptyOneGoesOn) {
  char* empty[] = {nullptr};
  const Application_factory throwing = [](const Configuration&, std::chrono::nanoseconds,
                                          int) -> std::unique_ptr<Application> { throw std::runtime_error("went on"); };
  // A negative argc and a null argv are each rejected with 80 before any application is built.
  EXPECT_EQ(tunnelgate_main(-1, empty, throwing), 80);
  EXPECT_EQ(tunnelgate_main(1, nullptr, throwing), 80);
  // argc 0 with a vector holding only nullptr is not rejected: the run reaches the factory, and
  // its exception gives 75.
  EXPECT_EQ(tunnelgate_main(0, empty, throwing), 75);
  EXPECT_TRUE(log.contains("Exception caught in main(): went on"));
}

TEST_F(Entry_fixture, BannerThenCollectedMessagesAndTheSlotWarning) {
  // -c 20 triggers the slot warning and the unknown -x gives "Invalid arg:"; the factory throws
  // only to end the run once those messages are logged.
  EXPECT_EQ(run({"-c", "20", "-x"}, [](const Configuration&, std::chrono::nanoseconds,
                                      int) -> std::unique_ptr<Application> { throw std::runtime_error("stop"); }),
            75);
  const auto messages = log.messages();
  // Index of the first exact match, or messages.size() when the text is absent.
  const auto at = [&](const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) - messages.begin();
  };
  EXPECT_LT(at("Welcome to tunnelgate."), at("tunnel-gate 3.3.3-+koru1-tr09"));
  EXPECT_LT(at("built: 2024-01-10 07:52"), at("Application tunnelgate Boot Begin"));
  // The parser's collected messages are logged after Boot Begin, in the order the parser produced
  // them.
  EXPECT_LT(at("Application tunnelgate Boot Begin"), at("Invalid arg:"));
  EXPECT_LT(at("Invalid arg:"),
            at("Number of max parallel connections is more than the number of client specific diagnostic information "
               "slots. Some of the connections' data won't be reported"));
  // An index below size only proves that the warning was logged somewhere.
  EXPECT_LT(at("VI_LIBRARY_VERSION_STRING not set!"), static_cast<long>(messages.size()));
}

}  // namespace
}  // namespace tunnel_gate
