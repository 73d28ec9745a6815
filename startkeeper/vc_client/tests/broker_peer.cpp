/*
 * Starts one mosquitto broker for each test program and provides helpers that talk to it. The
 * helpers build a loopback connection config, hex-encode bytes, and produce the SDK's own envelope
 * encoding for comparison. They also run mosquitto_sub and mosquitto_pub as child processes to
 * read retained messages and to publish raw bytes without going through the SDK. Peer wraps a
 * second SDK instance whose callbacks push into event logs that tests can wait on.
 */
#include "startkeeper/vc_client/tests/broker_peer.h"

#include <gtest/gtest.h>

#include <fstream>

#include <clsdk/sdk_factory.h>

#include "sdk/src/message/envelope.h"
#include "sdk/src/message/protoless.h"
#include "common/logging/testing/captured_messages.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kx_corVane::testing {

using namespace std::chrono_literals;

// Stays empty until SetUpTestSuite succeeds and is reset after the last case.
std::optional<sim::TestBroker> BrokerSuite::broker_;

void BrokerSuite::SetUpTestSuite() {
  logging::testing::installProcessLogger("StKp");
  auto started = sim::TestBroker::start();
  // A fatal assertion here only leaves this static function, so broker_ stays empty; the fixture's
  // SetUp check then stops every case.
  ASSERT_TRUE(started) << "mosquitto did not start";
  broker_.emplace(std::move(*started));
}

void BrokerSuite::TearDownTestSuite() { broker_.reset(); }

// The port is written as a quoted string, in the same shape as the configuration texts in the unit
// test.
std::string vcConfigFor(int port) {
  return R"({"hostname":"127.0.0.1","port":")" + std::to_string(port) +
         R"(","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})";
}

// Each byte becomes two lowercase digits, high nibble first; "A" (0x41) becomes "41". Reading
// through unsigned char keeps bytes at or above 0x80 from indexing negatively.
std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// Encodes with the SDK's own encoder, so the expected retained bytes come from the SDK rather than
// being written out by hand.
std::string envelopeHex(const std::string& payload, const std::string& typeUrl) {
  fennic::clsdk::message::Envelope envelope;
  envelope.anyMessage = fennic::clsdk::message::AnyMessage(typeUrl, payload);
  envelope.keyValues.emplace_back("some_random_flag", true);
  envelope.keyValues.emplace_back("timeout", std::uint32_t{2000});
  std::vector<std::uint8_t> encoded;
  fennic::clsdk::protoless::ProtoLess::encode(envelope, encoded);
  return toHex(std::string(encoded.begin(), encoded.end()));
}

std::string retainedAsRead(int port, const std::string& topic) {
  edge_testing::TempDir dir("skpeer");
  const std::string out = dir.file("sub.txt");
  // -C 1 exits after one message and -W 10 gives up after ten seconds, so the process ends well
  // within the 20s wait.
  edge_testing::ChildProcess sub("/usr/bin/mosquitto_sub",
                                 {"-h", "127.0.0.1", "-p", std::to_string(port), "-V", "mqttv5", "-t", topic, "-C",
                                  "1", "-W", "10", "-F", "%r %x"},
                                 {}, out);
  EXPECT_EQ(sub.waitForExit(20s), 0);
  // The whole file is returned, including the newline mosquitto_sub writes after the line.
  return edge_testing::readFile(out);
}

void rawPublish(int port, const std::string& topic, const std::string& bytes) {
  edge_testing::TempDir dir("skpeer");
  const std::string file = dir.file("payload.bin");
  // The temporary stream is flushed and closed at the end of this statement, before mosquitto_pub
  // reads the file; -f sends its bytes unchanged.
  std::ofstream(file, std::ios::binary) << bytes;
  edge_testing::ChildProcess pub("/usr/bin/mosquitto_pub",
                                 {"-h", "127.0.0.1", "-p", std::to_string(port), "-V", "mqttv5", "-q", "1", "-t",
                                  topic, "-f", file},
                                 {}, dir.file("pub.txt"));
  EXPECT_EQ(pub.waitForExit(20s), 0);
}

// The service id differs from kServiceId, so the factory grants this instance while the client's
// instance exists.
Peer::Peer(int port) : sdk_(fennic::clsdk::SDKFactory::createInstance("%container_update", vcConfigFor(port))) {
  // The callbacks capture this, so a Peer must not be copied or moved once constructed.
  sdk_->init(
      [this](const std::string& topic, fennic::clsdk::PayloadStatus status, const std::string& payload,
             const fennic::clsdk::Metadata& metadata) { received.push({topic, status, payload, metadata}); },
      [](const std::string&, fennic::clsdk::AckStatus, int) {},
      [this](fennic::clsdk::ConnectionStatus status) { statuses.push(status); });
}

// Only ConnectionStatus::Ok counts as connected.
bool Peer::connect() { return sdk_->connect() == fennic::clsdk::ConnectionStatus::Ok; }

bool Peer::subscribe(const std::string& topic) { return sdk_->registerTopic(topic); }

int Peer::publish(const std::string& topic, const std::string& payload, const std::string& typeUrl) {
  fennic::clsdk::Options none;
  // Publishes with empty correlation data and default options.
  return sdk_->publish(topic, payload, typeUrl, "", none);
}

// Keeps arrival order, filtered from a snapshot of the log.
std::vector<Peer::Received> Peer::receivedOn(const std::string& topic) const {
  std::vector<Received> out;
  for (const auto& r : received.snapshot()) {
    if (r.topic == topic) out.push_back(r);
  }
  return out;
}

}  // namespace kx_corVane::testing
