// What comes with every received payload besides its bytes.
#pragma once

#include <string>

namespace fennic::clsdk {

struct Metadata {
  Metadata() = default;
  Metadata(std::string url, std::string correlation, std::string topic, std::string trace)
      : typeUrl(std::move(url)),
        correlationData(std::move(correlation)),
        responseTopic(std::move(topic)),
        traceParent(std::move(trace)) {}

  std::string typeUrl;          // the envelope's type URL without its scheme
  std::string correlationData;  // MQTT v5 correlation data, empty when absent
  std::string responseTopic;    // MQTT v5 response topic, empty when absent
  std::string traceParent;      // the "traceparent" option, empty when absent
};

}  // namespace fennic::clsdk
