// What comes with every received payload besides its bytes.
#pragma once

#include <string>

namespace fennic::clsdk {

struct Metadata {
  Metadata() = default;
  Metadata(std::string typeUrl, std::string correlationData, std::string responseTopic, std::string traceParent)
      : typeUrl(std::move(typeUrl)),
        correlationData(std::move(correlationData)),
        responseTopic(std::move(responseTopic)),
        traceParent(std::move(traceParent)) {}

  std::string typeUrl;          // the envelope's type URL without its scheme
  std::string correlationData;  // MQTT v5 correlation data, empty when absent
  std::string responseTopic;    // MQTT v5 response topic, empty when absent
  std::string traceParent;      // the "traceparent" option, empty when absent
};

}  // namespace fennic::clsdk
