// The peer's side: the unchanged system libmosquitto, driven directly in the
// same threaded way (its network loop on a thread of its own).
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench/mqtt_client/publish_rate.h"

#ifdef LIBMOSQUITTO_CLIENT_AUTH_V5
#error "the peer side must use the unchanged system libmosquitto"
#endif

namespace {

// State shared between the calling thread and libmosquitto's loop thread, always accessed under
// mutex. changed is signalled when the connect result arrives and when the count-th
// acknowledgement does.
struct Run {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  int acked = 0;
  int count = 0;
};

}  // namespace

extern "C" double rawPublishRate(const char* host, int port, int count, int payloadSize) {
  mosquitto_lib_init();
  Run run;
  run.count = count;
  mosquitto* mosq = mosquitto_new("bench-raw", true, &run);
  if (mosq == nullptr) return -1;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Runs on the loop thread. A refused connection leaves connected false, so the 5 s wait below
  // times out and the rate stays -1.
  mosquitto_connect_v5_callback_set(mosq, [](mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
    auto* r = static_cast<Run*>(obj);
    std::lock_guard lock(r->mutex);
    r->connected = rc == 0;
    r->changed.notify_all();
  });
  mosquitto_publish_v5_callback_set(mosq, [](mosquitto*, void* obj, int, int, const mosquitto_property*) {
    auto* r = static_cast<Run*>(obj);
    std::lock_guard lock(r->mutex);
    // Only the count-th acknowledgement wakes the waiter, which avoids a wakeup per message.
    if (++r->acked == r->count) r->changed.notify_all();
  });
  double rate = -1;
  if (mosquitto_connect_bind_v5(mosq, host, port, 60, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
      mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS) {
    std::unique_lock lock(run.mutex);
    if (run.changed.wait_for(lock, std::chrono::seconds(5), [&] { return run.connected; })) {
      // The lock is released while publishing so the callbacks can count acknowledgements as they
      // arrive.
      lock.unlock();
      const std::string payload(static_cast<std::size_t>(payloadSize), 'p');
      // The timed span is the publishes plus the wait for the last PUBACK, not the connection. For
      // example, 20000 messages in 2.5 s give 8000 msg/s.
      const auto started = std::chrono::steady_clock::now();
      bool ok = true;
      for (int i = 0; i < count && ok; ++i) {
        ok = mosquitto_publish_v5(mosq, nullptr, "bench/raw", payloadSize, payload.data(), 1, false, nullptr) ==
             MOSQ_ERR_SUCCESS;
      }
      lock.lock();
      // If any publish failed, the wait is skipped and the rate stays -1.
      if (ok && run.changed.wait_for(lock, std::chrono::seconds(60), [&] { return run.acked == count; })) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        rate = count / took.count();
      }
    }
    // The lock is released before loop_stop, which waits for the loop thread; that thread might be
    // blocked in a callback on this mutex.
    if (lock.owns_lock()) lock.unlock();
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
  }
  // Runs whether or not the connection succeeded.
  mosquitto_destroy(mosq);
  return rate;
}
