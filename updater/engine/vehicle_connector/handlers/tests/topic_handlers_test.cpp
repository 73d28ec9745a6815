/*
 * Checks the topic handler table from end to end. Each row feeds a raw protobuf payload to the
 * handler that MESSAGE_HANDLERS() holds for a topic. It then compares either the event or the
 * exact error text: the handler supplies the error's prefix and WireReader supplies the rest. A
 * second test checks the debug lines the handlers log. A third wraps flash-alert JSON in a String
 * message and checks which texts the parser accepts, the handler's error prefix and its single
 * error log line.
 */
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

#include <gtest/gtest.h>

#include "updater/common/log/capture_log.h"
#include "updater/engine/vehicle_connector/handlers/flash_alert_json.h"

namespace {

using namespace updater::vehicle_connector::handlers;
using std::string_literals::operator""s;

// A length-delimited field 1 holding the text.
std::string stringMessage(const std::string& text) {
  // Key byte 0x0a splits into field 1 and wire type 2. The length is one plain char, so it is a
  // valid one-byte varint only for texts shorter than 128 bytes.
  return std::string("\x0a", 1) + static_cast<char>(text.size()) + text;
}

// One table row: when event is set, the handler must succeed with exactly that alternative and
// value; otherwise it must fail with exactly the error text.
struct Case {
  std::string_view topic;
  std::string payload;
  std::optional<TopicEvent> event;  // none: the error text below
  std::string error;
};

// A short form for failure messages: the error text, or the index of the variant alternative the
// handler returned.
std::string describe(const tl::expected<TopicEvent, std::string>& r) {
  if (!r) return "error: " + r.error();
  return "event " + std::to_string(r->index());
}

TEST(UpdTopicHandlers, PayloadTable) {
  // WireReader::fail puts this text before every reason; each handler adds its own prefix in front
  // of it.
  const std::string wrongType = "failed to decode Protobuf message: ";
  // A key byte splits as number = byte >> 3 and wire type = byte & 7, so 0x08 is field 1 Varint,
  // 0x10 is field 2 Varint and 0x0a is field 1 LengthDelimited. In the VIN row, 0x2a (field 5,
  // LengthDelimited), 0x1d (field 3, ThirtyTwoBit) and the pair 0x3b/0x3c (group 7 start and end)
  // are unknown and get skipped. For the bytes 0x0a 0x05 0x01, clamp 15 and the server info fail
  // on wire type before any length is read, while the String topics reach length 5 with one byte
  // left.
  const Case cases[] = {
      // Empty payloads: every field at its default.
      {kClamp15Topic, "", topic_event::StateField{0, false}, ""},
      {kMobileNetworkTopic, "", topic_event::StateField{1, false}, ""},
      {kPrivacyTopic, "", topic_event::StateField{2, false}, ""},
      {kVinTopic, "", topic_event::Vin{""}, ""},
      {kUpdateServerTopic, "", std::nullopt, "UpdateServerConnectionInfo.update_server_base_url is empty"},
      {kClamp15Topic, "\x08\x03\x10\x01"s, topic_event::StateField{0, true}, ""},
      {kMobileNetworkTopic, "\x08\x02"s, topic_event::StateField{1, false}, ""},
      {kMobileNetworkTopic, "\x08\x03"s, topic_event::StateField{1, true}, ""},
      {kMobileNetworkTopic, "\x08\x07"s, topic_event::StateField{1, false}, ""},
      {kPrivacyTopic, "\x10\x01"s, topic_event::StateField{2, false}, ""},
      {kPrivacyTopic, "\x08\x01\x08\x00"s, topic_event::StateField{2, false}, ""},  // the last one wins
      {kPrivacyTopic, "\x0a\x00"s, std::nullopt,
       "Cannot read privacy modes: " + wrongType +
           "PrivacyModes.isFullPrivacyModeActive: invalid wire type: LengthDelimited (expected Varint)"},
      {kUpdateServerTopic, "\x08\x00\x12\x14"s + "https://backend.test", topic_event::BackendUrl{"https://backend.test"}, ""},
      {kVinTopic, stringMessage("WVW1") + "\x2a\x02zz\x1d\x01\x02\x03\x04\x3b\x08\x01\x3c"s, topic_event::Vin{"WVW1"}, ""},
      {kVinTopic, "\x0a\x02\xff\xfe"s, std::nullopt,
       "Cannot read the VIN: " + wrongType + "String.value: invalid string value: data is not UTF-8 encoded"},
      // 0x0A with a length beyond the payload fails on every topic.
      {kClamp15Topic, "\x0a\x05\x01"s, std::nullopt, "Cannot read isClamp15On: " + wrongType + "StatefulBool.status: invalid wire type: LengthDelimited (expected Varint)"},
      {kVinTopic, "\x0a\x05\x01"s, std::nullopt, "Cannot read the VIN: " + wrongType + "String.value: buffer underflow"},
      {kUpdateServerTopic, "\x0a\x05\x01"s, std::nullopt,
       "Cannot parse the proto message for UpdateServerConnectionInfo: " + wrongType +
           "UpdateServerConnectionInfo.status: invalid wire type: LengthDelimited (expected Varint)"},
      {kFlashAlertTopic, "\x0a\x05\x01"s, std::nullopt,
       "Cannot read message from vcsystem/v1/edgecontainerflashalert: " + wrongType + "String.value: buffer underflow"},
      {kClamp15Topic, "\x00"s, std::nullopt, "Cannot read isClamp15On: " + wrongType + "invalid tag value: 0"},
      {kClamp15Topic, "\x0f"s, std::nullopt, "Cannot read isClamp15On: " + wrongType + "invalid wire type value: 7"},
      {kClamp15Topic, "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"s, std::nullopt,
       "Cannot read isClamp15On: " + wrongType + "StatefulBool.value: invalid varint"},
  };
  // The expected event chooses which alternative std::get reads. If the handler returns another
  // alternative, std::get throws bad_variant_access instead of comparing unequal.
  for (const auto& c : cases) {
    // at() throws for a topic that is not in the table; every row uses one of the six topic
    // constants.
    const auto result = MESSAGE_HANDLERS().at(std::string(c.topic))(c.payload);
    if (c.event) {
      ASSERT_TRUE(result) << c.topic << ": " << result.error();
      if (const auto* vin = std::get_if<topic_event::Vin>(&*c.event)) {
        EXPECT_EQ(std::get<topic_event::Vin>(*result), *vin) << c.topic;
      } else if (const auto* field = std::get_if<topic_event::StateField>(&*c.event)) {
        EXPECT_EQ(std::get<topic_event::StateField>(*result), *field) << c.topic << " " << describe(result);
      } else {
        EXPECT_EQ(std::get<topic_event::BackendUrl>(*result), std::get<topic_event::BackendUrl>(*c.event));
      }
    } else {
      ASSERT_FALSE(result) << c.topic << " gave " << describe(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Exactly one handler per topic constant, and none for any other topic.
  EXPECT_EQ(get_topic_mapping().size(), 6u);
  EXPECT_FALSE(MESSAGE_HANDLERS().contains("jux/v1/other"));
}

// The status of the update server is logged as a raw number because that handler formats
// message->status directly, not through the named-enumeration form.
TEST(UpdTopicHandlers, DebugLinesNameTheMessagesAndEnumerations) {
  updater::log::CaptureLog capture;
  MESSAGE_HANDLERS().at(std::string(kMobileNetworkTopic))("\x08\x03"s);
  MESSAGE_HANDLERS().at(std::string(kClamp15Topic))("\x08\x01\x10\x01"s);
  // Field 1 (status) is the varint 9; field 2 is a LengthDelimited text of length 1 holding "x".
  MESSAGE_HANDLERS().at(std::string(kUpdateServerTopic))("\x08\x09\x12\x01x"s);
  EXPECT_TRUE(capture.contains("NetworkStatus: MobileNetworkStatus { connectivity: DataConnected }"));
  EXPECT_TRUE(capture.contains("isClamp15On: StatefulBool { status: Valid, value: true }"));
  EXPECT_TRUE(capture.contains("UpdateServerConnectionInfo.update_server_base_url: \"x\", status: 9"));
}

TEST(UpdTopicHandlers, FlashAlertJson) {
  struct JsonCase {
    std::string json;
    std::string container;  // empty: refused with the text below
    std::string error;
  };
  // Row three is a top-level array holding the single field of FlashAlertModules. Row five fails
  // because Modules written as an array needs two elements, and one object was given.
  const JsonCase cases[] = {
      {R"({"flashAlert": {"containerName": "nav", "processName": "navd"}})", "nav", ""},
      {R"({"x": [1, {"y": null}], "flashAlert": {"processName": "p", "containerName": "c", "z": 1}})", "c", ""},
      {R"([{"containerName": "c", "processName": "p"}])", "c", ""},
      {R"({"flashAlert": ["c", "p"]})", "c", ""},
      {R"({"flashAlert": [{"containerName": "c", "processName": "p"}]})", "", "invalid length 1, expected struct Modules with 2 elements"},
      {R"({"flashAlert": {"containerName": "c"}})", "", "missing field `processName`"},
      {R"({"flashAlert": {"containerName": "c", "processName": "p"}, "flashAlert": {}})", "", "duplicate field `flashAlert`"},
      {R"({"flashAlert": {"containerName": "c", "containerName": "d", "processName": "p"}})", "", "duplicate field `containerName`"},
      {R"({"flashAlert": {"containerName": "c", "processName": "p"}} x)", "", "parse error"},
      {R"({"flashAlert": {"containerName": 5, "processName": "p"}})", "", "invalid type: number, expected a string"},
      {"", "", "parse error"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row, so the error-line check below counts only this row's logs.
    updater::log::CaptureLog capture;
    const auto result = MESSAGE_HANDLERS().at(std::string(kFlashAlertTopic))(stringMessage(c.json));
    // An empty container marks a row that must be refused.
    if (!c.container.empty()) {
      ASSERT_TRUE(result) << c.json << ": " << result.error();
      EXPECT_EQ(std::get<updater::vehicle_connector::vehicle_state::FlashAlert>(*result).module, c.container);
    } else {
      ASSERT_FALSE(result) << c.json;
      // rfind with position 0 returns 0 only when the error starts with the handler's prefix; the
      // parser's own text follows and only needs to contain c.error.
      EXPECT_EQ(result.error().rfind("Cannot parse flash alert message json: ", 0), 0u) << result.error();
      EXPECT_NE(result.error().find(c.error), std::string::npos) << c.json << " -> " << result.error();
      // The handler logs a fixed line without the parser's reason, exactly once per refusal.
      EXPECT_EQ(capture.texts(updater::log::Level::Error), std::vector<std::string>{"Cannot parse flash alert message json"});
    }
  }
}

}  // namespace
