// The SDK's side: MosquittoClient over the changed library. Built into its
// own shared library with every symbol but sdkPublishRate hidden, so that the
// changed libmosquitto and the system's one live side by side in one process.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "sdk/src/mqtt/mosquitto_client.h"
#include "bench/mqtt_client/publish_rate.h"

using namespace fennic::clsdk::mqtt;

extern "C" __attribute__((visibility("default"))) double sdkPublishRate(const char* host, int port, int count,
                                                                        int payloadSize) {
  MosquittoClient client;
  std::mutex mutex;
  std::condition_variable done;
  int acked = 0;
  client.setPublishCallback([&](int, PublishResultCode) {
    std::lock_guard lock(mutex);
    if (++acked == count) done.notify_all();
  });
  if (!client.init("bench-sdk", host, port, true) || client.connect() != ConnectResultCode::CONNECTED) return -1;
  const std::string payload(static_cast<std::size_t>(payloadSize), 'p');
  const Properties none;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    int id = 0;
    if (!client.publish("bench/sdk", payload, id, none, false)) return -1;
  }
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return acked == count; })) return -1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  lock.unlock();
  client.disconnect();
  return count / took.count();
}
