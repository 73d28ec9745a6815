/*
 * Owns the SDK instance behind the C shim. create checks the strings, puts the connector on the
 * heap and passes its address as the user data of the ffi callbacks. connect tracks how many calls
 * are in flight under m_mutex, so that the destructor can wait for them before it disconnects and
 * deletes the instance. Topics are kept in a set, which the connection handler replays after the
 * SDK reports Reconnected. Payloads with status Ok go to the EventReceiver.
 */
#include "updater/engine/cl_sdk_sys/vehicle_connector.h"

#include <vector>

#include "updater/common/log/log.h"
#include "updater/engine/cl_sdk_sys/vc_wrapper.h"

namespace cl_sdk_sys::sys::vehicle_connector {

namespace {

constexpr std::string_view kTarget = "cl_sdk_sys::sys::vehicle_connector";

// A std::string can hold NUL bytes, but c_str() would cut the text at the first one.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

updater::Result<std::unique_ptr<VehicleConnector>> VehicleConnector::create(const std::string& serviceId,
                                                                            const std::string& configuration,
                                                                            std::unique_ptr<EventReceiver> handler) {
  UPD_INFO(kTarget, "Initializing vehicleconnector connection");
  if (holdsNul(serviceId) || holdsNul(configuration)) {
    UPD_ERROR(kTarget, "Refusing a service id or SDK configuration that holds a NUL character");
    return updater::fail("service id or SDK configuration holds a NUL character");
  }
  // The constructor is private, so the connector is made with new. Its heap address stays fixed
  // for as long as the SDK holds it as user data.
  std::unique_ptr<VehicleConnector> connector(new VehicleConnector(std::move(handler)));
  ::init(serviceId.c_str(), connector.get(), ffi::vc_callback_payload, ffi::vc_callback_ack_status,
       ffi::vc_callback_conn_status, configuration.c_str());
  ::logConfigure(true);
  return connector;
}

VehicleConnector::~VehicleConnector() {
  UPD_INFO(kTarget, "Cleanup VehicleConnector");
  // Before the SDK's disconnect, and for good: until the instance is deleted
  // the network thread goes on taking messages of a connection that is
  // already going away.
  m_handler->endReceiving();
  {
    std::unique_lock lock(m_mutex);
    // Waits until every connect() on another thread has left connectmqtt, so that disConnect and
    // deinit never remove the instance under it.
    m_connectDone.wait(lock, [this] { return m_connectsRunning == 0; });
  }
  ::disConnect();
  ::deinit();
}

bool VehicleConnector::connect() {
  {
    std::lock_guard lock(m_mutex);
    // The count goes up before the SDK call, so a destructor that starts now waits for this call.
    ++m_connectsRunning;
  }
  const bool ok = ::connectmqtt() == static_cast<int>(ffi::ConnectionStatus::Ok);
  // Holds the outcome of the most recent connect that finished, whatever its order relative to
  // other connects.
  m_connected.store(ok);
  {
    std::lock_guard lock(m_mutex);
    --m_connectsRunning;
  }
  // Notifies after the decrement, so the destructor's predicate sees zero when it wakes.
  m_connectDone.notify_all();
  return ok;
}

void VehicleConnector::registerTopic(const std::string& topic) {
  if (holdsNul(topic)) {
    UPD_ERROR(kTarget, "Refusing to register a topic that holds a NUL character");
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the SDK call, so a later reconnection re-registers the topic even if this
    // registration fails. A topic that is already in the set is kept only once.
    m_topics.insert(topic);
  }
  ::registerTopic(topic.c_str());
}

std::string VehicleConnector::version() const {
  std::string text = ::getVersion();
  UPD_INFO(kTarget, "CL-SDK Version {}", text);
  return text;
}

void VehicleConnector::on_message_payload(const std::string& topic, ffi::PayloadStatus status,
                                          std::string_view payload) {
  // Payloads with any other status are only logged and never reach the handler.
  if (status != ffi::PayloadStatus::Ok) {
    UPD_DEBUG(kTarget, "VehicleConnector : on_message_payload on topic {}, status: {}", topic, ffi::toString(status));
    return;
  }
  UPD_DEBUG(kTarget, "VehicleConnector lib : on_message_payload:  status: {}", ffi::toString(status));
  m_handler->receive(topic, Status::Ok, payload);
}

void VehicleConnector::on_message_ack_status(const std::string& topic, ffi::AckStatus status) {
  if (status != ffi::AckStatus::Ok) {
    UPD_DEBUG(kTarget, "VehicleConnector : on_message_ack_status on topic {}, status: {}", topic,
              ffi::toString(status));
  } else {
    UPD_DEBUG(kTarget, "VehicleConnector lib : on_message_ack_status : {}", topic);
  }
}

void VehicleConnector::on_message_conn_status(ffi::ConnectionStatus status) {
  // Only Reconnected triggers re-registration; every other status is just logged.
  if (status != ffi::ConnectionStatus::Reconnected) {
    UPD_DEBUG(kTarget, "VehicleConnector : on_message_conn_status  status: {}", ffi::toString(status));
    return;
  }
  UPD_DEBUG(kTarget, "VehicleConnector lib : on_message_conn_status : resubscribe status: {}", ffi::toString(status));
  UPD_DEBUG(kTarget, "VehicleConnector lib : resubscribe");
  std::vector<std::string> topics;
  {
    std::lock_guard lock(m_mutex);
    // Copies the set under the lock, then registers outside it, so the SDK calls never hold
    // m_mutex.
    topics.assign(m_topics.begin(), m_topics.end());
  }
  for (const auto& topic : topics) {
    UPD_DEBUG(kTarget, "VehicleConnector lib : resubscribe to topic {}", topic);
    ::registerTopic(topic.c_str());
  }
}

}  // namespace cl_sdk_sys::sys::vehicle_connector
