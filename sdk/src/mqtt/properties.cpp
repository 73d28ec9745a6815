/*
 * Each setter stores its value and returns the builder so calls can be chained, and build copies
 * both optional fields into a new Properties; an unset field stays empty.
 */
#include "sdk/src/mqtt/properties.h"

namespace fennic::clsdk::mqtt {

Properties::PropertiesBuilder& Properties::PropertiesBuilder::setResponseTopic(std::string topic) {
  responseTopic_ = std::move(topic);
  return *this;
}

Properties::PropertiesBuilder& Properties::PropertiesBuilder::setCorrelationData(std::string data) {
  correlationData_ = std::move(data);
  return *this;
}

Properties Properties::PropertiesBuilder::build() const {
  Properties properties;
  properties.responseTopic_ = responseTopic_;
  properties.correlationData_ = correlationData_;
  return properties;
}

}  // namespace fennic::clsdk::mqtt
