// Creates and deletes connections, one per service id, at most four at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "clsdk/export.h"
#include "clsdk/vehicle_connector.h"

namespace fennic::clsdk {

class CLSDK_EXPORT SDKFactory {
 public:
  SDKFactory() = delete;

  // Null when refused (service id of fewer than 5 or more than 23 bytes, id
  // in use, four connections live). A refusal while no connection exists
  // logs nothing: the SDK's logging runs from the first creation to the last
  // deletion. The caller hands the instance back with deleteInstance.
  // jsonConfig: a JSON object with "hostname" (string, default "localhost"),
  // "port" (integer, 1881), "topicCheck" (bool, true), "enableLogging"
  // (bool, true), "AuthDisabled" (bool, false). An empty or malformed text
  // means all defaults, a missing or malformed key its default; unknown keys
  // are ignored silently. The enhanced authentication needs no key.
  static VehicleConnector* createInstanceRaw(const std::string& serviceId, const std::string& jsonConfig);
  // The same, deleted through deleteInstance when the last owner lets go.
  static std::shared_ptr<VehicleConnector> createInstance(const std::string& serviceId,
                                                          const std::string& jsonConfig);
  // True when the instance was registered and is now destroyed; the pointer
  // is then set to null. Refused from the instance's own callbacks.
  static bool deleteInstance(VehicleConnector*& instance);

  static std::map<std::string, VehicleConnector*, std::less<>> sSDKInstances;
  static std::mutex sClientMutex;
};

}  // namespace fennic::clsdk
