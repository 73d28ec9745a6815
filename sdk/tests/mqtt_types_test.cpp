/*
 * Checks how the MQTT types present themselves. Each enumeration is streamed through printed, both
 * for named values and for integers cast in by from: a named value must print its own name, and an
 * unnamed one a fallback, UNKNOWN for ConnectionState and UNKNOWN_ERROR for the rest. One case
 * goes through fmt instead of a stream. The Properties builder must then hold exactly the fields
 * that were set.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "sdk/src/mqtt/mqtt_types.h"
#include "sdk/src/mqtt/properties.h"

namespace fennic::clsdk::mqtt {
namespace {

// Goes through operator<<, so each case exercises the stream operator of its enumeration.
template <typename E>
std::string printed(E value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Casts without a check, so a test can hand the printers values that have no name, such as
// ConnectionState 4 or -1.
template <typename E>
E from(int value) {
  return static_cast<E>(value);
}

TEST(MqttTypesTest, EnumerationsPrintTheirNamesAndFallbacks) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {printed(ConnectionState::DISCONNECTED), "DISCONNECTED"},
      {printed(ConnectionState::DISCONNECTING), "DISCONNECTING"},
      {printed(from<ConnectionState>(4)), "UNKNOWN"},
      {printed(from<ConnectionState>(-1)), "UNKNOWN"},
      {printed(ConnectionStateChangeReason::LOST_CONNECTION), "LOST_CONNECTION"},
      {printed(ConnectionStateChangeReason::INVALID_PACKET), "INVALID_PACKET"},
      {printed(from<ConnectionStateChangeReason>(12)), "UNKNOWN_ERROR"},
      {printed(ConnectResultCode::UNKNOWN_ERROR), "UNKNOWN_ERROR"},
      {printed(ConnectResultCode::CLIENT_ID_INVALID), "CLIENT_ID_INVALID"},
      {printed(from<ConnectResultCode>(6)), "UNKNOWN_ERROR"},
      {printed(DisconnectResultCode::ALREADY_DISCONNECTED), "ALREADY_DISCONNECTED"},
      {printed(from<DisconnectResultCode>(3)), "UNKNOWN_ERROR"},
      {printed(SubscribeResultCode::CLAIMS_NOT_AUTHORIZED), "CLAIMS_NOT_AUTHORIZED"},
      {printed(from<SubscribeResultCode>(3)), "UNKNOWN_ERROR"},
      {printed(UnsubscribeResultCode::NO_REASON_CODE_RECEIVED), "NO_REASON_CODE_RECEIVED"},
      {printed(from<UnsubscribeResultCode>(4)), "UNKNOWN_ERROR"},
      {printed(PublishResultCode::INVALID_PAYLOAD), "INVALID_PAYLOAD"},
      {printed(from<PublishResultCode>(5)), "UNKNOWN_ERROR"},
      {fmt::format("{}", ConnectionStateChangeReason::CLAIMS_CHANGED), "CLAIMS_CHANGED"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(MqttTypesTest, BuilderCollectsOnlyWhatWasSet) {
  EXPECT_TRUE(Properties::PropertiesBuilder().build().empty());

  // The correlation data is built with an explicit length of 2, so its leading NUL byte stays in
  // and must come back byte for byte.
  const auto both = Properties::PropertiesBuilder()
                        .setResponseTopic("reply/to")
                        .setCorrelationData(std::string("\0\1", 2))
                        .build();
  ASSERT_TRUE(both.responseTopic() && both.correlationData());
  EXPECT_EQ(*both.responseTopic(), "reply/to");
  EXPECT_EQ(*both.correlationData(), std::string("\0\1", 2));

  // An empty topic still counts as set: the result is not empty, while the unset correlation data
  // stays absent.
  const auto onlyTopic = Properties::PropertiesBuilder().setResponseTopic("").build();
  EXPECT_FALSE(onlyTopic.empty());
  EXPECT_FALSE(onlyTopic.correlationData());
}

}  // namespace
}  // namespace fennic::clsdk::mqtt
