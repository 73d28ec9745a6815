// Publishes bursts of QoS 1 messages and waits for every acknowledgement,
// through a VehicleConnector (envelope, options, bookkeeping) and through
// Debian's unchanged libmosquitto driven directly, on one broker. The raw
// side publishes as many payload bytes as the connector puts on the wire
// (its envelope counted, measured by a subscriber). The rounds alternate,
// as does which side goes first; prints the medians of both rates and their
// ratio (connector / libmosquitto).
//   bench_sdk_publish [messages] [payload bytes] [rounds]
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/mqtt_client/alternating_rounds.h"
#include "bench/mqtt_client/publish_rate.h"
#include "bench/sdk_publish/connector_side.h"
#include "sim/broker/test_broker.h"

namespace {

// The payload bytes of one of the connector's publications as the broker
// delivers them; 0 when none arrived.
int wireBytes(const sim::TestBroker& broker, int payloadSize) {
  std::atomic<bool> received{false};
  int bytes = 0;
  std::thread subscriber([&] {
    mosquitto_message* message = nullptr;
    if (mosquitto_subscribe_simple(&message, 1, false, "jux/bench", 1, broker.host().c_str(), broker.port(),
                                   "bench-wire", 10, true, nullptr, nullptr, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
        message != nullptr) {
      bytes = message->payloadlen;
      mosquitto_message_free(&message);
    }
    received = true;
  });
  // Published until the subscriber, whose subscription takes a moment, has one.
  const bool published = connectorPublishUntil(
      broker.host().c_str(), broker.port(), payloadSize,
      [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); }, &received);
  if (!published && !received) {
    std::fprintf(stderr, "the connector could not publish\n");
    std::exit(1);
  }
  subscriber.join();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int payloadSize = argc > 2 ? std::atoi(argv[2]) : 100;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  mosquitto_lib_init();
  auto broker = sim::TestBroker::start();
  if (!broker) {
    std::fprintf(stderr, "the broker did not start\n");
    return 1;
  }
  const int onWire = wireBytes(*broker, payloadSize);
  if (onWire <= 0) {
    std::fprintf(stderr, "no publication of the connector arrived\n");
    return 1;
  }

  const auto medians = bench::alternatingRounds(
      rounds, [&] { return rawPublishRate(broker->host().c_str(), broker->port(), messages, onWire); },
      [&] { return connectorPublishRate(broker->host().c_str(), broker->port(), messages, payloadSize); });
  if (!medians) return 1;
  const double raw = medians->a, sdk = medians->b;
  std::printf("messages per burst: %d, payload %d bytes, %d on the wire; median of %d rounds\n", messages,
              payloadSize, onWire, rounds);
  std::printf("libmosquitto (Debian): %10.0f publications/s\n", raw);
  std::printf("VehicleConnector:      %10.0f publications/s\n", sdk);
  std::printf("ratio (connector / libmosquitto): %.3f\n", sdk / raw);
  return 0;
}
