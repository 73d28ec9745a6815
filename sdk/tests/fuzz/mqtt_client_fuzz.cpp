// Feeds arbitrary bytes, as a hostile broker may send them after the
// client's CONNECT, to the changed library and the SDK client's handlers of
// its events. One thread, no waits: the library connects to a loopback
// listener of this process, the input is written on the accepted socket,
// which is then closed for writing, and the library's loop runs until the
// connection ends. The first byte picks the options (enhanced
// authentication, whether an admitting CONNACK comes first); the rest goes
// on the wire. The sanitizers catch any fault.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/mosquitto_client.h"
#include "sdk/tests/support/mqtt_peer.h"
#include "testing/free_port.h"

namespace {

using fennic::clsdk::mqtt::MosquittoClient;

// Receives the events; never initialised, so its looper stays idle and the
// handlers touch no library handle of their own.
MosquittoClient& handlers() {
  static MosquittoClient client;
  return client;
}

void onConnect(mosquitto*, void*, int rc, int, const mosquitto_property*) { handlers().onConnect(rc); }
void onMessage(mosquitto*, void*, const mosquitto_message* m, const mosquitto_property* props) {
  handlers().onMessage(m->topic, m->payload, m->payloadlen, props);
}
void onSubscribe(mosquitto*, void*, int mid, int count, const int* granted, const mosquitto_property*) {
  handlers().onSubscribe(mid, count, granted);
}
void onUnsubscribe(mosquitto*, void*, int mid, int count, const int* codes, const mosquitto_property*) {
  handlers().onUnsubscribe(mid, count, codes);
}
void onPublish(mosquitto*, void*, int mid, int rc, const mosquitto_property*) { handlers().onPublish(mid, rc); }
void onAuth(mosquitto*, void*, int, int, const mosquitto_property* props, void** data, std::uint16_t* length) {
  handlers().onAuth(props, data, length);
}

struct Listener {
  Listener() { fd = edge_testing::listenOnLoopback(&port); }
  int fd = -1;
  int port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (mosquitto_lib_init(), handlers().setLogging(false), true);
  static Listener listener;
  if (!ready || listener.fd < 0 || size < 1) return 0;
  const bool auth = (data[0] & 1) != 0;
  std::string bytes = (data[0] & 2) != 0 ? testsupport::connackPacket(0) : std::string();
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);

  mosquitto* mosq = mosquitto_new("fuzz", true, nullptr);
  if (mosq == nullptr) return 0;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(mosq, onConnect);
  mosquitto_message_v5_callback_set(mosq, onMessage);
  mosquitto_subscribe_v5_callback_set(mosq, onSubscribe);
  mosquitto_publish_v5_callback_set(mosq, onPublish);
  mosquitto_unsubscribe2_v5_callback_set(mosq, onUnsubscribe);
  if (auth) mosquitto_auth_v5_callback_set(mosq, onAuth);
  mosquitto_property* props = nullptr;
  if (auth) {
    mosquitto_property_add_string(&props, MQTT_PROP_AUTHENTICATION_METHOD,
                                  std::string(fennic::clsdk::mqtt::kAuthMethod).c_str());
  }
  // Blocking TCP connect; the CONNECT is written at once (not threaded).
  const int rc = mosquitto_connect_bind_v5(mosq, "127.0.0.1", listener.port, 60, nullptr, props);
  mosquitto_property_free_all(&props);
  const int peer = rc == MOSQ_ERR_SUCCESS ? ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (peer >= 0) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    // Everything is there, then the end of the stream: the loop ends with it.
    for (int i = 0; i < 10000 && mosquitto_loop(mosq, 0, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    ::close(peer);
  }
  mosquitto_destroy(mosq);
  return 0;
}
