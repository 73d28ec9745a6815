// sim_vehicle_data as a child process: commands on its FIFO, what a
// subscriber under the updater's service id receives, and what the updater's
// topic handlers make of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "startkeeper/vc_client/tests/broker_peer.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

namespace {

using namespace std::chrono_literals;
using namespace updater::vehicle_connector::handlers;
using edge_testing::ChildProcess;
using edge_testing::readFile;
using namespace std::string_literals;

// The updater's event, with a flash alert's time left out.
std::string eventText(const tl::expected<TopicEvent, std::string>& event) {
  // A handler failure prints as "error <text>", so a failing case shows the handler's own message
  // in the comparison.
  if (!event) return "error " + event.error();
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // A state field prints its index and value, e.g. "clamp15 1" gives "field 0 true".
        if constexpr (std::is_same_v<E, topic_event::StateField>) {
          return "field " + std::to_string(e.index) + (e.value ? " true" : " false");
        } else if constexpr (std::is_same_v<E, topic_event::BackendUrl>) {
          return "url " + e.url;
        } else if constexpr (std::is_same_v<E, topic_event::Vin>) {
          return "vin " + e.vin;
        } else {
          // Any other alternative prints as a flash alert, naming only its module.
          return "flash alert " + e.module;
        }
      },
      *event);
}

class VehicleDataTest : public kx_corVane::testing::BrokerSuite {
 protected:
  void SetUp() override {
    // broker_ comes from BrokerSuite; without it nothing below can run.
    ASSERT_TRUE(broker_);
    // The updater peer subscribes to every topic the updater's handlers cover, so each publication
    // lands in updater_.received.
    for (const auto& [topic, handler] : MESSAGE_HANDLERS()) ASSERT_TRUE(updater_.subscribe(topic));
    // The child gets the broker port and the FIFO path, and writes its output to out_, which the
    // later waits read.
    process_ = std::make_unique<ChildProcess>(
        VEHICLE_DATA_BINARY, std::vector<std::string>{std::to_string(broker_->port()), "--commands", fifo_},
        std::map<std::string, std::string>{}, out_);
    // Once the connected line appears, the FIFO exists and is held open, so the first send finds a
    // reader.
    ASSERT_TRUE(edge_testing::waitForText(out_, "sim_vehicle_data: connected", 15s)) << readFile(out_);
  }
  // If SetUp failed before the child started, there is nothing to stop.
  void TearDown() override {
    if (!process_) return;
    // The child leaves only through quit, because its FIFO input never ends.
    EXPECT_TRUE(send("quit"));
    EXPECT_EQ(process_->waitForExit(10s), 0) << readFile(out_);
  }
  // As a person would: a writer that opens the FIFO, writes and goes. False
  // when the program no longer reads it (an open would wait for ever).
  bool send(const std::string& line) {
    // With O_NONBLOCK, opening a FIFO for writing fails at once when no process has it open for
    // reading.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    // A short write counts as a failure; these lines are well under PIPE_BUF, so each one is
    // written whole.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  edge_testing::TempDir dir_{"vehicle"};
  std::string fifo_ = dir_.file("vehicle.cmd");
  std::string out_ = dir_.file("out.txt");
  // Members are initialised in declaration order: the peer is built on the suite's broker, and
  // connected_ records its connect, which each test checks.
  kx_corVane::testing::Peer updater_{broker_->port()};
  bool connected_ = updater_.connect();
  // Stays null until SetUp starts the child; TearDown checks this.
  std::unique_ptr<ChildProcess> process_;
};

TEST_F(VehicleDataTest, CommandsPublishWhatTheUpdaterReads) {
  ASSERT_TRUE(connected_);
  struct Case {
    const char* command;
    std::string_view topic;
    std::string payload;
    std::string event;  // as the updater's handler reads it
  };
  // "CLAMP15 0" shows that command names ignore case, the padded updateserver line shows that
  // extra spaces are dropped, and "network undefined" expects an empty payload because the first
  // state maps to enum value 0.
  const Case cases[] = {
      {"vin TESTVIN0000000001", kVinTopic, "\x0a\x11TESTVIN0000000001"s, "vin TESTVIN0000000001"},
      {"clamp15 1", kClamp15Topic, "\x08\x01\x10\x01"s, "field 0 true"},
      {"CLAMP15 0", kClamp15Topic, "\x08\x01"s, "field 0 false"},
      {"network connected", kMobileNetworkTopic, "\x08\x03"s, "field 1 true"},
      {"network suspended", kMobileNetworkTopic, "\x08\x04"s, "field 1 false"},
      {"network undefined", kMobileNetworkTopic, "", "field 1 false"},
      {"privacy 1 0 1", kPrivacyTopic, "\x08\x01\x18\x01"s, "field 2 true"},
      {"privacy 0 1 1", kPrivacyTopic, "\x10\x01\x18\x01"s, "field 2 false"},
      {"flashalert nav navd", kFlashAlertTopic,
       "\x0a\x3b{\"flashAlert\":{\"containerName\":\"nav\",\"processName\":\"navd\"}}"s, "flash alert nav"},
      {"  updateserver   https://ups.local:8444/api ", kUpdateServerTopic,
       "\x08\x01\x12\x1ahttps://ups.local:8444/api"s, "url https://ups.local:8444/api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Counting first lets the wait below ask for exactly one new message for each command.
    const auto before = updater_.received.snapshot().size();
    ASSERT_TRUE(send(c.command));
    ASSERT_TRUE(updater_.received.waitForCount(before + 1, 10s)) << readFile(out_);
    const auto received = updater_.received.snapshot();
    // Checked for equality, so a command that published twice fails here.
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().topic, c.topic);
    EXPECT_EQ(received.back().status, fennic::clsdk::PayloadStatus::Ok);
    EXPECT_EQ(kx_corVane::testing::toHex(received.back().payload), kx_corVane::testing::toHex(c.payload));
    // The received bytes go through the updater's own handler for that topic, so the case checks
    // what the updater reads, not just the bytes.
    EXPECT_EQ(eventText(MESSAGE_HANDLERS().at(std::string(c.topic))(received.back().payload)), c.event);
  }
  // The update-server message stays retained, in the bootstrap service's
  // envelope: "custom://" and its two options.
  EXPECT_EQ(kx_corVane::testing::retainedAsRead(broker_->port(), std::string(kUpdateServerTopic)),
            "1 " + kx_corVane::testing::envelopeHex(cases[9].payload, "custom://") + "\n");
  // Leaves the suite's broker without it.
  ChildProcess clear("/usr/bin/mosquitto_pub",
                     {"-h", "127.0.0.1", "-p", std::to_string(broker_->port()), "-t", std::string(kUpdateServerTopic),
                      "-r", "-n"},
                     {}, dir_.file("clear.txt"));
  // Exit status 0 means mosquitto_pub sent the empty retained message (-r -n), which removes the
  // retained one from the broker.
  EXPECT_EQ(clear.waitForExit(10s), 0);
}

// Each bad line's error text is awaited in the child's output before the next line is sent.
TEST_F(VehicleDataTest, UnknownAndMalformedCommandsPublishNothing) {
  ASSERT_TRUE(connected_);
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"bogus 1", "unknown command \"bogus\"; the commands are:"},
      {"vin", "malformed command \"vin\": expected vin <text>"},
      {"vin A B", "malformed command \"vin A B\": expected vin <text>"},
      {"clamp15 2", "malformed command \"clamp15 2\": expected clamp15 <0|1>"},
      {"clamp15", "malformed command \"clamp15\": expected clamp15 <0|1>"},
      {"network fast",
       "malformed command \"network fast\": expected network <undefined|disconnected|connecting|connected|suspended>"},
      {"privacy 1 0", "malformed command \"privacy 1 0\": expected privacy <full> <dormant> <flight>, each 0 or 1"},
      {"privacy 1 0 yes",
       "malformed command \"privacy 1 0 yes\": expected privacy <full> <dormant> <flight>, each 0 or 1"},
      {"flashalert nav", "malformed command \"flashalert nav\": expected flashalert <container> <process>"},
      {"updateserver", "malformed command \"updateserver\": expected updateserver <url>"},
      {"quit now", "malformed command \"quit now\": expected quit without arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(send(c.command));
    // The unknown-command case gives only the text before the help list, so the wait has to find
    // the text within the output.
    EXPECT_TRUE(edge_testing::waitForText(out_, c.error, 10s)) << readFile(out_);
  }
  // Lines are handled in order: the VIN behind them is the first publication.
  ASSERT_TRUE(send("vin MARK"));
  // A count of 1 from zero shows that none of the bad lines published anything before the VIN.
  ASSERT_TRUE(updater_.received.waitForCount(1, 10s));
  const auto received = updater_.received.snapshot();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].topic, kVinTopic);
  EXPECT_EQ(received[0].payload, "\x0a\x04MARK"s);
}

}  // namespace
