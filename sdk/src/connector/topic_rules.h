// How a topic's prefix decides the envelope's type URL, which topics may be
// retained, and how a received type URL yields the one handed to the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fennic::clsdk {

inline constexpr std::string_view kVersionTopic = "vcsystem/version";
inline constexpr std::string_view kTraceParentKey = "traceparent";
inline constexpr std::string_view kResponseTopicRoot = "response/";

// The type URL for an outgoing envelope on `topic`, or nothing when the topic
// matches no known prefix (the prefixes are case-sensitive).
std::optional<std::string> envelopeTypeUrl(std::string_view topic, std::string_view callerTypeUrl);

// Only "vcsystem/" topics are published retained.
bool isRetainable(std::string_view topic);

// Topics that must carry a type URL of the caller ("jux/").
bool needsTypeUrl(std::string_view topic);

// Why MQTT refuses `topic` as the topic of a PUBLISH (or as a response topic,
// on which the answer is published): empty, longer than 65,535 bytes (its
// length travels in 16 bits) or holding a wildcard. Nothing when neither
// holds; the MQTT client checks the characters further (UTF-8).
std::optional<std::string_view> topicNameFault(std::string_view topic);

// The received type URL without its scheme: empty stays empty, otherwise the
// text after the first colon and the two characters that follow it. Nothing
// when there is no colon or fewer than two characters after it.
std::optional<std::string> strippedTypeUrl(std::string_view typeUrl);

}  // namespace fennic::clsdk
