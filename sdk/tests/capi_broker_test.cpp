// The C API against the real broker, as a module developer calls it: topics
// that the broker cannot take are refused before anything leaves.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clsdk/vc_api.h"
#include "sdk/tests/support/event_log.h"
#include "sim/broker/test_broker.h"

namespace {

using namespace std::chrono_literals;

struct Ack {
  std::string topic;
  int status;
  int msgId;
};

// What the callbacks of one connection delivered; topics longer than a line
// are kept as their beginning and their size.
struct Events {
  testsupport::EventLog<std::string> payloadTopics;
  testsupport::EventLog<Ack> acks;
  testsupport::EventLog<int> statuses;
};

std::string shown(const char* topic) {
  const std::string text(topic);
  if (text.size() <= 64) return text;
  return text.substr(0, 32) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The C callbacks are plain functions: they find their connection's events
// by its handle.
std::mutex gEventsMutex;
std::map<VCConnectionHandle, Events*> gEvents;  // guarded by gEventsMutex

Events& eventsOf(VCConnectionHandle handle) {
  std::lock_guard lock(gEventsMutex);
  return *gEvents.at(handle);
}

void onPayload(VCConnectionHandle handle, const char* topic, int, const uint8_t*, size_t, const char*, const char*,
               const char*, const char*) {
  eventsOf(handle).payloadTopics.push(shown(topic));
}
void onAck(VCConnectionHandle handle, const char* topic, int status, int msgId) {
  eventsOf(handle).acks.push({shown(topic), status, msgId});
}
void onStatus(VCConnectionHandle handle, int status) { eventsOf(handle).statuses.push(status); }

// A connected connection made through the C API; disconnected and deleted
// when it goes.
class CConnection {
 public:
  CConnection(const std::string& id, int port, bool topicCheck) {
    const std::string config = R"({"hostname": "127.0.0.1", "port": )" + std::to_string(port) +
                               R"(, "topicCheck": )" + (topicCheck ? "true" : "false") +
                               R"(, "enableLogging": false})";
    handle_ = VC_Create(id.c_str(), config.c_str());
    if (handle_ == nullptr) return;
    {
      std::lock_guard lock(gEventsMutex);
      gEvents[handle_] = &events;
    }
    connected_ = VC_Init(handle_, onPayload, onAck, onStatus) && VC_Connect(handle_) == 1;
  }
  ~CConnection() {
    if (handle_ == nullptr) return;
    VC_DisConnect(handle_);
    VC_Delete(handle_);  // joins the network thread: no callback comes after it
    std::lock_guard lock(gEventsMutex);
    gEvents.erase(handle_);
  }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  VCConnectionHandle handle() const { return handle_; }
  bool connected() const { return connected_; }
  // Publishes with QoS 1 and waits for the broker's acknowledgement; its
  // status, or -1 when none came.
  int publishAcked(const std::string& topic) {
    const int msgId = VC_Publish(handle_, topic.c_str(), "x", 1, "", "", nullptr);
    if (msgId <= 0) return -1;
    if (!events.acks.waitFor([&](const Ack& a) { return a.msgId == msgId; })) return -1;
    for (const Ack& a : events.acks.snapshot()) {
      if (a.msgId == msgId) return a.status;
    }
    return -1;
  }

  Events events;  // before the handle goes: its callbacks write here

 private:
  VCConnectionHandle handle_ = nullptr;
  bool connected_ = false;
};

constexpr int kAckOk = 1;
constexpr int kAckNoSubscriptionExists = 3;

TEST(CApiBroker, TopicsTheBrokerCannotTakeAreRefusedBeforeAnythingLeaves) {
  auto broker = sim::TestBroker::start();
  ASSERT_TRUE(broker) << "mosquitto did not start";
  const std::string longTopic = "vcsystem/" + std::string(65535 - 9, 'a');  // a valid topic name, at the limit
  const uint8_t byte = 1;
  const struct {
    const char* name;
    std::function<int(VCConnectionHandle)> call;
    int refused;
  } cases[] = {
      {"register an empty filter", [](VCConnectionHandle h) { return VC_RegisterTopic(h, "") ? 1 : 0; }, 0},
      {"unregister an empty filter", [](VCConnectionHandle h) { return VC_UnRegisterTopic(h, "") ? 1 : 0; }, 0},
      // Its response topic, response/<service id>/<topic>, is too long.
      {"request on a 65,535-byte topic",
       [&](VCConnectionHandle h) { return VC_Request(h, longTopic.c_str(), &byte, 1, "", "", nullptr); }, -1},
      {"request on a wildcard topic",
       [&](VCConnectionHandle h) { return VC_Request(h, "vcsystem/#", &byte, 1, "", "", nullptr); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sees every vcsystem/ publication, and can publish on a response topic.
    CConnection watch("capi-watch", broker->port(), false);
    ASSERT_TRUE(watch.connected());
    ASSERT_TRUE(VC_RegisterTopic(watch.handle(), "vcsystem/#"));
    ASSERT_TRUE(watch.events.acks.waitForCount(1));
    CConnection module("capi-module", broker->port(), true);
    ASSERT_TRUE(module.connected());

    EXPECT_EQ(c.call(module.handle()), c.refused);

    // The broker handles a client's packets in order: once it acknowledges
    // a later publication, it has seen whatever the call sent.
    EXPECT_EQ(module.publishAcked("vcsystem/marker"), kAckOk) << "the connection carries on";
    EXPECT_EQ(module.events.statuses.snapshot(), std::vector<int>{}) << "not dropped by the broker";
    EXPECT_TRUE(watch.events.payloadTopics.waitForCount(1));
    EXPECT_EQ(watch.events.payloadTopics.snapshot(), std::vector<std::string>{"vcsystem/marker"}) << "published";
    EXPECT_EQ(watch.publishAcked("response/capi-module/vcsystem/probe"), kAckNoSubscriptionExists)
        << "a subscription was left";
  }
}

}  // namespace
