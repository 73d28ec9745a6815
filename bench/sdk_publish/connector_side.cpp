/*
 * Drives a VehicleConnector through a plain C interface. connect builds one from a JSON config and
 * routes every acknowledgement into an AckCounter; the two exported functions then publish a fixed
 * payload on one topic with the same string option, and disconnect finally disconnects and deletes
 * the instance. connectorPublishRate times a burst until every acknowledgement has arrived, while
 * connectorPublishUntil paces publications until a caller's predicate or a 10 s limit ends them.
 * The AckCounter must outlive the connector, because the acknowledgement callback holds a
 * reference to it.
 */
#include "bench/sdk_publish/connector_side.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "clsdk/sdk_factory.h"

using namespace fennic::clsdk;

namespace {

constexpr const char* kTopic = "jux/bench";

// Counts acknowledgements and wakes the publisher when all have come.
class AckCounter {
 public:
  // The lock is released before notifying, so the woken waiter can take the mutex at once.
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }
  bool waitFor(int expected) {
    std::unique_lock lock(mutex_);
    // Returns false when 60 s pass before the count reaches expected; the predicate also rechecks
    // the count after spurious wakeups.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= expected; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;  // guarded by mutex_
};

VehicleConnector* connect(const char* host, int port, AckCounter& acks) {
  VehicleConnector* connector = SDKFactory::createInstanceRaw(
      "bench-connector", R"({"hostname": ")" + std::string(host) + R"(", "port": )" + std::to_string(port) +
                             R"(, "enableLogging": false})");
  // A null from the factory and a failed init or connect both yield nullptr, so callers only ever
  // disconnect a connector that connected.
  if (connector == nullptr) return nullptr;
  if (!connector->init({}, [&acks](const std::string&, AckStatus, int) { acks.add(); }, {}) ||
      connector->connect() != ConnectionStatus::Ok) {
    // The instance is deleted here on failure, since the caller receives no pointer to clean up.
    SDKFactory::deleteInstance(connector);
    return nullptr;
  }
  return connector;
}

// The options every publication carries.
void addBenchOptions(Options& options) {
  options.addStringOption("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
}

void disconnect(VehicleConnector* connector) {
  connector->disConnect();
  SDKFactory::deleteInstance(connector);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) double connectorPublishRate(const char* host, int port, int count,
                                                                              int payloadSize) {
  AckCounter acks;
  VehicleConnector* connector = connect(host, port, acks);
  if (connector == nullptr) return -1;
  const std::string payload(static_cast<std::size_t>(payloadSize), 'p');
  Options options;
  addBenchOptions(options);
  double rate = -1;
  const auto started = std::chrono::steady_clock::now();
  bool ok = true;
  // The loop stops at the first publish that returns 0 or less; the clock starts before the first
  // publish.
  for (int i = 0; i < count && ok; ++i) ok = connector->publish(kTopic, payload, "bench.Payload", "", options) > 0;
  if (ok && acks.waitFor(count)) {
    // The elapsed time includes the wait for the last acknowledgement: for example, 20000
    // acknowledged in 0.5 s gives 40000 per second.
    rate = count / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  disconnect(connector);
  return rate;
}

extern "C" __attribute__((visibility("default"))) bool connectorPublishUntil(const char* host, int port,
                                                                             int payloadSize, bool (*stop)(void*),
                                                                             void* context) {
  AckCounter acks;
  VehicleConnector* connector = connect(host, port, acks);
  if (connector == nullptr) return false;
  const std::string payload(static_cast<std::size_t>(payloadSize), 'p');
  Options options;
  addBenchOptions(options);
  bool ok = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The stop predicate is checked before each publish; the 20 ms sleep keeps it to about 50
  // publications a second, at most about 500 before the 10 s end.
  while (ok && !stop(context) && std::chrono::steady_clock::now() < end) {
    ok = connector->publish(kTopic, payload, "bench.Payload", "", options) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  disconnect(connector);
  // Returns false only when a publish failed; ending by stop or timeout returns true.
  return ok;
}
