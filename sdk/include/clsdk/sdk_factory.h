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
  // in use, four connections live). The caller hands the instance back with
  // deleteInstance.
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
