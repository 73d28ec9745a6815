// Publishes a burst of QoS 1 messages and waits for every acknowledgement,
// once through a VehicleConnector (envelope, options, bookkeeping) and once
// through the raw MQTT client beneath it, on one broker; prints both rates
// and their ratio (connector / raw client).
//   bench_sdk_publish [messages] [payload bytes]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "clsdk/sdk_factory.h"
#include "sdk/src/mqtt/mqtt_client_factory.h"
#include "sim/broker/test_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace fennic::clsdk;

// Counts acknowledgements and wakes the publisher when all have come.
class AckCounter {
 public:
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }
  bool waitFor(int expected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= expected; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Messages per second for one burst; 0 when a publication or an
// acknowledgement failed.
template <typename Publish>
double burst(int messages, AckCounter& acks, Publish publish) {
  acks.reset();
  const auto start = Clock::now();
  for (int i = 0; i < messages; ++i) {
    if (!publish()) return 0;
  }
  if (!acks.waitFor(messages)) return 0;
  return messages / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string payload(argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 100, 'p');
  auto broker = sim::TestBroker::start();
  if (!broker) {
    std::fprintf(stderr, "the broker did not start\n");
    return 1;
  }

  AckCounter rawAcks;
  std::shared_ptr<mqtt::IMqttClient> raw = mqtt::MqttClientFactory::create();
  raw->setPublishCallback([&](int, mqtt::PublishResultCode) { rawAcks.add(); });
  if (!raw->init("bench-raw", broker->host(), broker->port(), true) ||
      raw->connect() != mqtt::ConnectResultCode::CONNECTED) {
    std::fprintf(stderr, "the raw client did not connect\n");
    return 1;
  }

  AckCounter sdkAcks;
  VehicleConnector* connector = SDKFactory::createInstanceRaw(
      "bench-connector", R"({"hostname": ")" + broker->host() + R"(", "port": )" + std::to_string(broker->port()) +
                             R"(, "enableLogging": false})");
  if (connector == nullptr || !connector->init({}, [&](const std::string&, AckStatus, int) { sdkAcks.add(); }, {}) ||
      connector->connect() != ConnectionStatus::Ok) {
    std::fprintf(stderr, "the connector did not connect\n");
    return 1;
  }
  Options options;
  options.addStringOption("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");

  // Alternating bursts; the best of each side counts.
  double bestRaw = 0, bestSdk = 0;
  for (int round = 0; round < 5; ++round) {
    int mid = 0;
    bestRaw = std::max(bestRaw, burst(messages, rawAcks, [&] {
                         return raw->publish("jux/bench", payload, mid, mqtt::Properties(), false);
                       }));
    bestSdk = std::max(bestSdk, burst(messages, sdkAcks, [&] {
                         return connector->publish("jux/bench", payload, "bench.Payload", "", options) > 0;
                       }));
  }
  std::printf("messages per burst: %d, payload: %zu bytes\n", messages, payload.size());
  std::printf("raw MQTT client:   %10.0f publications/s\n", bestRaw);
  std::printf("VehicleConnector:  %10.0f publications/s\n", bestSdk);
  std::printf("ratio (connector / raw): %.3f\n", bestRaw > 0 ? bestSdk / bestRaw : 0.0);

  connector->disConnect();
  SDKFactory::deleteInstance(connector);
  raw->disconnect();
  raw->deinit();
  return bestRaw > 0 && bestSdk > 0 ? 0 : 1;
}
