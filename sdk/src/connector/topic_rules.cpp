#include "sdk/src/connector/topic_rules.h"

namespace fennic::clsdk {

namespace {

enum class TypeUrlRule { Fixed, Proto, ProtoOrCustom };

struct PrefixRule {
  std::string_view prefix;
  TypeUrlRule rule;
  std::string_view scheme;
};

// Tested in this order; the first match decides.
constexpr PrefixRule kPrefixRules[] = {
    {"someip/", TypeUrlRule::Fixed, "someip://"},
    {"jux/", TypeUrlRule::Proto, "proto://"},
    {"vcsystem/", TypeUrlRule::ProtoOrCustom, "proto://"},
    {"app-services/", TypeUrlRule::ProtoOrCustom, "proto://"},
    {"quzo/", TypeUrlRule::Fixed, "json://"},
    {"corvane/", TypeUrlRule::Fixed, "corvane://"},
    {"doip/", TypeUrlRule::Fixed, "doip://"},
};

}  // namespace

std::optional<std::string> envelopeTypeUrl(std::string_view topic, std::string_view callerTypeUrl) {
  for (const PrefixRule& rule : kPrefixRules) {
    if (!topic.starts_with(rule.prefix)) continue;
    switch (rule.rule) {
      case TypeUrlRule::Fixed:
        return std::string(rule.scheme);
      case TypeUrlRule::ProtoOrCustom:
        if (callerTypeUrl.empty()) return std::string("custom://");
        [[fallthrough]];
      case TypeUrlRule::Proto:
        return std::string(rule.scheme).append(callerTypeUrl);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> topicNameFault(std::string_view topic) {
  constexpr std::size_t kMaxTopicLength = 65535;
  if (topic.empty()) return "empty";
  if (topic.size() > kMaxTopicLength) return "longer than 65535 bytes";
  // Either wildcard anywhere in the name is enough: "a/+/b" and "a#" are both refused.
  if (topic.find_first_of("+#") != std::string_view::npos) return "holds a wildcard";
  return std::nullopt;
}

bool isRetainable(std::string_view topic) { return topic.starts_with("vcsystem/"); }

bool needsTypeUrl(std::string_view topic) { return topic.starts_with("jux/"); }

std::optional<std::string> strippedTypeUrl(std::string_view typeUrl) {
  if (typeUrl.empty()) return std::string();
  const size_t colon = typeUrl.find(':');
  if (colon == std::string_view::npos || typeUrl.size() - colon - 1 < 2) return std::nullopt;
  return std::string(typeUrl.substr(colon + 3));
}

}  // namespace fennic::clsdk
