// The binding's callbacks as the SDK's network thread calls them, on an
// instance that is created but never connected.
#include "updater/engine/cl_sdk_sys/vehicle_connector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "updater/common/log/capture_log.h"

namespace {

using namespace cl_sdk_sys;
using namespace cl_sdk_sys::sys;

struct Received {
  std::string topic;
  std::string payload;
};

// Copies each delivered topic and payload so the test can inspect them after the callbacks return.
class Recorder final : public EventReceiver {
 public:
  explicit Recorder(std::vector<Received>& out) : m_out(out) {}
  void receive(const std::string& topic, Status, std::string_view payload) override {
    m_out.push_back({topic, std::string(payload)});
  }

 private:
  std::vector<Received>& m_out;
};

TEST(UpdSdkBinding, CallbacksReachTheHandlerOnlyForAcceptedPayloads) {
  updater::log::CaptureLog capture;
  std::vector<Received> received;
  auto connector = vehicle_connector::VehicleConnector::create("%container_update", "", std::make_unique<Recorder>(received));
  ASSERT_TRUE(connector);
  // The raw connector pointer, handed to the callbacks as user data the way the SDK does.
  void* self = connector->get();

  // Statuses 2 and 0, ReceivedInvalidPayload and Error, are logged but not delivered.
  ffi::vc_callback_payload(self, "jux/v1/a", 2, "x", 1);
  ffi::vc_callback_payload(self, "jux/v1/a", 0, "x", 1);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(capture.contains("VehicleConnector : on_message_payload on topic jux/v1/a, status: ReceivedInvalidPayload"));
  // The invalid topic byte is replaced, and the payload keeps its NUL because its length is given.
  ffi::vc_callback_payload(self, "jux/v1/\xff", 1, "p\0q", 3);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].topic, "jux/v1/\xEF\xBF\xBD");
  EXPECT_EQ(received[0].payload, std::string("p\0q", 3));
  EXPECT_TRUE(capture.contains("VehicleConnector lib : on_message_payload:  status: Ok"));

  capture.clear();
  ffi::vc_callback_ack_status(self, "jux/v1/b", 2);
  // An ack produces exactly these three debug records, two from the callback and one from the
  // connector.
  const std::vector<updater::log::CapturedRecord> ackLines{
      {"cl_sdk_sys::sys::ffi", updater::log::Level::Debug, "vc_callback_ack_status called"},
      {"cl_sdk_sys::sys::ffi", updater::log::Level::Debug,
       "vc_callback_ack_status -> received callback of topic jux/v1/b , status NotAuthorized"},
      {"cl_sdk_sys::sys::vehicle_connector", updater::log::Level::Debug,
       "VehicleConnector : on_message_ack_status on topic jux/v1/b, status: NotAuthorized"}};
  EXPECT_EQ(capture.records(), ackLines);

  // Disconnected, BannedFor30Sec and AuthenticationError each produce three records.
  for (int status : {7, 3, 2}) {
    capture.clear();
    ffi::vc_callback_conn_status(self, status);
    EXPECT_EQ(capture.records().size(), 3u) << status;
  }
  // Reconnected before any registration registers nothing.
  capture.clear();
  // Status 6 is Reconnected; with no topic registered, the resubscribe logs no topic and the
  // connector stays disconnected.
  ffi::vc_callback_conn_status(self, 6);
  EXPECT_TRUE(capture.contains("VehicleConnector lib : resubscribe"));
  EXPECT_FALSE(capture.contains("resubscribe to topic"));
  EXPECT_FALSE(connector->get()->connected());
}

TEST(UpdSdkBinding, TextsWithANulCharacterAreRefused) {
  updater::log::CaptureLog capture;
  std::vector<Received> received;
  // A 12-byte configuration with a NUL inside is refused with one error record.
  const auto refused = vehicle_connector::VehicleConnector::create(
      "%container_update", std::string("{\"port\": 1\0}", 12), std::make_unique<Recorder>(received));
  ASSERT_FALSE(refused);
  EXPECT_EQ(capture.texts(updater::log::Level::Error).size(), 1u);

  auto connector = vehicle_connector::VehicleConnector::create("%container_update", "", std::make_unique<Recorder>(received));
  ASSERT_TRUE(connector);
  (*connector)->registerTopic(std::string("jux/\0x", 6));
  EXPECT_EQ(capture.texts(updater::log::Level::Error).size(), 2u);
  capture.clear();
  ffi::vc_callback_conn_status(connector->get(), 6);
  EXPECT_FALSE(capture.contains("resubscribe to topic"));
}

}  // namespace
