/*
 * Parses each VIN payload into the reused message and, only when it parses, copies the value into
 * the shared VCS record through getVcsInfo. Either way the topic is logged.
 */
#include "startkeeper/vc_client/vin_topic_handler.h"

#include "startkeeper/shared/sk_log.h"
#include "startkeeper/shared/vcs_info.h"

namespace kx_corVane {

bool VinTopicHandler::handleMqttTopic(const std::string& topic, const std::string& payload) {
  if (!vin_.ParseFromString(payload)) {
    SK_LOG(error, "Dropping VIN message on topic : %s: the payload does not parse", topic.c_str());
    return false;
  }
  SK_LOG(info, "Received Message on topic : %s\nReceived Vin : %s", topic.c_str(), vin_.value().c_str());
  getVcsInfo().setVin(vin_.value());
  return true;
}

}  // namespace kx_corVane
