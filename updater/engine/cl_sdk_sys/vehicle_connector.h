// The owner of the process's SDK instance: created with a service id, the
// SDK's configuration text and the handler that receives the payloads; it
// registers the topics and registers them again after the SDK reconnected.
// Always on the heap: its address is the user data of the SDK callbacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "updater/common/error/error.h"
#include "updater/engine/cl_sdk_sys/event_receiver.h"
#include "updater/engine/cl_sdk_sys/ffi.h"

namespace cl_sdk_sys::sys::vehicle_connector {

class VehicleConnector {
 public:
  // Refuses a service id or configuration text that holds a NUL character,
  // since the SDK receives both as NUL-terminated strings.
  static updater::Result<std::unique_ptr<VehicleConnector>> create(const std::string& serviceId,
                                                                   const std::string& configuration,
                                                                   std::unique_ptr<EventReceiver> handler);
  // Ends the handler's receiving first, waits for a connect that still runs on
  // another thread, then disconnects and deletes the SDK instance.
  ~VehicleConnector();
  VehicleConnector(const VehicleConnector&) = delete;
  VehicleConnector& operator=(const VehicleConnector&) = delete;

  // Blocks until the SDK's connect returns; may run on a blocking-job thread.
  // No single wait bounds it: each of the SDK's waits in it (for a
  // reconnection attempt of its own, for its network loop to come free, for
  // the CONNACK, for the close after a refused or missing CONNACK) ends within
  // 3 seconds, but they add up, and the TCP connection to the broker, as well
  // as that of a reconnection attempt it waits for, is bounded only by the
  // system's own connection time-out.
  bool connect();
  bool connected() const noexcept { return m_connected.load(); }
  void registerTopic(const std::string& topic);
  std::string version() const;

  void on_message_payload(const std::string& topic, ffi::PayloadStatus status, std::string_view payload);
  void on_message_ack_status(const std::string& topic, ffi::AckStatus status);
  void on_message_conn_status(ffi::ConnectionStatus status);

 private:
  explicit VehicleConnector(std::unique_ptr<EventReceiver> handler) : m_handler(std::move(handler)) {}

  std::unique_ptr<EventReceiver> m_handler;
  std::atomic<bool> m_connected{false};
  mutable std::mutex m_mutex;
  std::condition_variable m_connectDone;
  std::set<std::string> m_topics;  // guarded by m_mutex; read on the SDK's thread after a reconnection
  int m_connectsRunning = 0;       // guarded by m_mutex
};

}  // namespace cl_sdk_sys::sys::vehicle_connector
