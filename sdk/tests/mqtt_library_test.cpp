// The changed MQTT client library against Debian's unchanged libmosquitto:
// driven as the SDK drives it (threaded, a thread of its own calling
// mosquitto_loop() one packet at a time), the same broker session gives the
// same callbacks from both. Each change to the library must keep it so,
// unless a row below says why not.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sdk/tests/support/event_log.h"
#include "sdk/tests/support/mqtt_peer.h"

#ifndef LIBMOSQUITTO_CLIENT_AUTH_V5
#error "mosquitto.h is not the changed header of third_party/mosquitto"
#endif

namespace {

using namespace std::chrono_literals;
using testsupport::kConnect;
using testsupport::kDisconnect;
using testsupport::kSubscribe;
using testsupport::PeerConnection;
using testsupport::ScriptedPeer;

// The calls the sessions make, from one library or the other. The changed
// library is linked in with its symbols hidden; Debian's is loaded on its
// own, so that neither binds to the other's functions.
struct MosquittoApi {
  std::string name;
  decltype(&::mosquitto_lib_init) libInit = nullptr;
  decltype(&::mosquitto_new) create = nullptr;
  decltype(&::mosquitto_destroy) destroy = nullptr;
  decltype(&::mosquitto_threaded_set) threadedSet = nullptr;
  decltype(&::mosquitto_int_option) intOption = nullptr;
  decltype(&::mosquitto_connect_v5_callback_set) onConnect = nullptr;
  decltype(&::mosquitto_message_v5_callback_set) onMessage = nullptr;
  decltype(&::mosquitto_subscribe_v5_callback_set) onSubscribe = nullptr;
  decltype(&::mosquitto_disconnect_v5_callback_set) onDisconnect = nullptr;
  decltype(&::mosquitto_connect) connect = nullptr;
  decltype(&::mosquitto_subscribe) subscribe = nullptr;
  decltype(&::mosquitto_publish) publish = nullptr;
  decltype(&::mosquitto_disconnect) disconnect = nullptr;
  decltype(&::mosquitto_loop) loop = nullptr;
};

MosquittoApi changedLibrary() {
  return {"changed", &::mosquitto_lib_init, &::mosquitto_new, &::mosquitto_destroy,
          &::mosquitto_threaded_set, &::mosquitto_int_option, &::mosquitto_connect_v5_callback_set,
          &::mosquitto_message_v5_callback_set, &::mosquitto_subscribe_v5_callback_set,
          &::mosquitto_disconnect_v5_callback_set, &::mosquitto_connect, &::mosquitto_subscribe,
          &::mosquitto_publish, &::mosquitto_disconnect, &::mosquitto_loop};
}

// Debian's libmosquitto1, as the set-up installs it; empty name when it
// cannot be loaded.
MosquittoApi debianLibrary() {
  static void* const handle = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
  MosquittoApi api;
  if (handle == nullptr) return api;
  const auto bind = [](auto& fn, const char* symbol) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, symbol));
    return fn != nullptr;
  };
  const bool all = bind(api.libInit, "mosquitto_lib_init") && bind(api.create, "mosquitto_new") &&
                   bind(api.destroy, "mosquitto_destroy") && bind(api.threadedSet, "mosquitto_threaded_set") &&
                   bind(api.intOption, "mosquitto_int_option") &&
                   bind(api.onConnect, "mosquitto_connect_v5_callback_set") &&
                   bind(api.onMessage, "mosquitto_message_v5_callback_set") &&
                   bind(api.onSubscribe, "mosquitto_subscribe_v5_callback_set") &&
                   bind(api.onDisconnect, "mosquitto_disconnect_v5_callback_set") &&
                   bind(api.connect, "mosquitto_connect") && bind(api.subscribe, "mosquitto_subscribe") &&
                   bind(api.publish, "mosquitto_publish") &&
                   bind(api.disconnect, "mosquitto_disconnect") && bind(api.loop, "mosquitto_loop");
  if (all) api.name = "Debian";
  return api;
}

// When the client sends its own DISCONNECT, if at all.
enum class ClientLeaves {
  never,
  afterSuback,  // from the test's thread, once the SUBACK was reported
  onSuback,     // from the subscribe callback, on the network thread, before
                // the loop reads what the broker sent behind the SUBACK
};

// What the client does besides subscribing once connected.
struct ClientScript {
  ClientLeaves leaves = ClientLeaves::never;
  int qos1Publishes = 0;  // sent before the SUBSCRIBE; the peers never acknowledge them
};

// One client of one library for one session. It subscribes once connected;
// the callbacks it gets are written as text, in order.
class Session {
 public:
  Session(const MosquittoApi& api, ClientScript script) : api_(api), script_(script) {}
  ~Session() { end(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool start(int port) {
    api_.libInit();
    mosq_ = api_.create("lib-session", true, this);
    if (mosq_ == nullptr) return false;
    api_.threadedSet(mosq_, true);
    api_.intOption(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    api_.onConnect(mosq_, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
      static_cast<Session*>(self)->connected(rc);
    });
    api_.onMessage(mosq_, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
      static_cast<Session*>(self)->events.push("message " + std::string(m->topic) + " " +
                                               std::string(static_cast<const char*>(m->payload), m->payloadlen));
    });
    api_.onSubscribe(mosq_, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
      static_cast<Session*>(self)->subscribed();
    });
    api_.onDisconnect(mosq_, [](mosquitto*, void* self, int rc, const mosquitto_property*) {
      static_cast<Session*>(self)->events.push("disconnect " + std::to_string(rc));
    });
    if (api_.connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
    // As the SDK's looper: one packet a call, until the library says there
    // is no connection (the call after the one that reported its end).
    looper_ = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + 10s;  // against a hang only
      while (std::chrono::steady_clock::now() < until) {
        if (api_.loop(mosq_, 100, 1) != MOSQ_ERR_SUCCESS) break;
      }
    });
    if (script_.leaves == ClientLeaves::afterSuback &&
        events.waitFor([](const std::string& e) { return e == "subscribe"; })) {
      api_.disconnect(mosq_);
    }
    return true;
  }

  // Waits until the loop has ended, then frees the client.
  void end() {
    if (looper_.joinable()) looper_.join();
    if (mosq_ != nullptr) api_.destroy(mosq_);
    mosq_ = nullptr;
  }

  testsupport::EventLog<std::string> events;

 private:
  void connected(int rc) {
    events.push("connect " + std::to_string(rc));
    if (rc != 0) return;
    for (int i = 0; i < script_.qos1Publishes; ++i) api_.publish(mosq_, nullptr, "p", 1, "x", 1, false);
    api_.subscribe(mosq_, nullptr, "t", 1);
  }
  void subscribed() {
    events.push("subscribe");
    if (script_.leaves == ClientLeaves::onSuback) api_.disconnect(mosq_);
  }

  const MosquittoApi& api_;
  const ClientScript script_;
  mosquitto* mosq_ = nullptr;
  std::thread looper_;
};

// The callbacks of one scripted session with one library, once its loop
// has ended.
std::vector<std::string> runSession(const MosquittoApi& api, const ScriptedPeer::Script& script,
                                    ClientScript client) {
  ScriptedPeer peer(script);
  Session session(api, client);
  if (!session.start(peer.port())) return {"the client did not start"};
  session.end();
  return session.events.snapshot();
}

std::string suback(const testsupport::MqttPacket& subscribe) {
  return testsupport::subackPacket(testsupport::leadingPacketId(subscribe), 1);
}

TEST(MqttLibraryTest, TheSameSessionGivesTheSameCallbacksAsDebiansLibrary) {
  const MosquittoApi changed = changedLibrary();
  const MosquittoApi debian = debianLibrary();
  ASSERT_FALSE(debian.name.empty()) << "Debian's libmosquitto.so.1 could not be loaded: " << dlerror();

  using Packets = std::function<std::string(const testsupport::MqttPacket& subscribe)>;
  const auto afterSubscribe = [](Packets packets, bool closeAtOnce) -> ScriptedPeer::Script {
    return [packets, closeAtOnce](PeerConnection& conn, int) {
      if (!conn.readUntil(kConnect)) return;
      conn.send(testsupport::connackPacket(0));
      const auto subscribe = conn.readUntil(kSubscribe);
      if (!subscribe) return;
      conn.send(packets(*subscribe));  // one segment
      if (!closeAtOnce) conn.drain();
    };
  };
  const std::string disconnect139 = testsupport::disconnectPacket(MQTT_RC_SERVER_SHUTTING_DOWN);
  const struct {
    const char* name;
    ScriptedPeer::Script script;
    ClientScript client;
    std::vector<std::string> expected;         // from Debian's library
    std::vector<std::string> changedExpected = {};  // where the changed library differs on purpose
  } cases[] = {
      {"CONNACK, then a DISCONNECT read alone",
       afterSubscribe([&](const auto&) { return disconnect139; }, false), {},
       {"connect 0", "disconnect 139"}},
      // Debian's read pass reads as many packets as QoS messages are in
      // flight: with two it reads on after the DISCONNECT, finds no socket
      // and reports the end a second time. The changed library's pass ends
      // with the packet that closed the connection.
      {"a DISCONNECT read alone while two QoS 1 messages wait for their PUBACK",
       afterSubscribe([&](const auto&) { return disconnect139; }, false), {ClientLeaves::never, 2},
       {"connect 0", "disconnect 139", "disconnect 0"}, {"connect 0", "disconnect 139"}},
      {"a SUBACK, a PUBLISH and a DISCONNECT in one segment",
       afterSubscribe([&](const auto& s) { return suback(s) + testsupport::publishPacket("t", "m") + disconnect139; },
                      false),
       {}, {"connect 0", "subscribe", "message t m", "disconnect 139"}},
      {"a DISCONNECT before any CONNACK",
       [](PeerConnection& conn, int) {
         if (!conn.readUntil(kConnect)) return;
         conn.send(testsupport::disconnectPacket(MQTT_RC_NOT_AUTHORIZED));
         conn.drain();
       },
       {}, {"disconnect 135"}},
      {"a refusing CONNACK, then a close",
       [](PeerConnection& conn, int) {
         if (conn.readUntil(kConnect)) conn.send(testsupport::connackPacket(MQTT_RC_NOT_AUTHORIZED));
       },
       {}, {"connect 135", "disconnect " + std::to_string(MOSQ_ERR_PROTOCOL)}},
      {"a close without DISCONNECT", afterSubscribe([](const auto& s) { return suback(s); }, true), {},
       {"connect 0", "subscribe", "disconnect " + std::to_string(MOSQ_ERR_CONN_LOST)}},
      {"the client's own disconnect",
       [](PeerConnection& conn, int) {
         if (!conn.readUntil(kConnect)) return;
         conn.send(testsupport::connackPacket(0));
         if (const auto subscribe = conn.readUntil(kSubscribe)) conn.send(suback(*subscribe));
         conn.readUntil(kDisconnect);
       },
       {ClientLeaves::afterSuback}, {"connect 0", "subscribe", "disconnect 0"}},
      // The client disconnects on the SUBACK, on the network thread, before
      // it has read the PUBLISH behind it. The changed library drops the
      // PUBLISH and writes its DISCONNECT, Debian's closes the connection on
      // it; the callbacks are the same.
      {"a PUBLISH that arrives after the client's own disconnect",
       afterSubscribe([](const auto& s) { return suback(s) + testsupport::publishPacket("t", "late"); }, false),
       {ClientLeaves::onSuback}, {"connect 0", "subscribe", "disconnect 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fromDebian = runSession(debian, c.script, c.client);
    const auto fromChanged = runSession(changed, c.script, c.client);
    EXPECT_EQ(fromDebian, c.expected) << "Debian's library";
    EXPECT_EQ(fromChanged, c.changedExpected.empty() ? c.expected : c.changedExpected) << "the changed library";
  }
}

}  // namespace
