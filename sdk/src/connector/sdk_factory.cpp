/*
 * Creates and destroys connections, and keeps every live one in a static registry keyed by service
 * id and guarded by one mutex. createInstanceRaw parses the JSON configuration, checks the id's
 * length, refuses a duplicate id or a fifth connection, then builds the connection with a new MQTT
 * client and registers it. createInstance wraps that raw pointer in a shared_ptr whose deleter
 * calls deleteInstance. The logger is initialised when the registry goes from empty to one entry,
 * and deinitialised when it empties again or when that first creation fails. deleteInstance
 * refuses to run inside the connection's own callback.
 */
#include "clsdk/sdk_factory.h"

#include <exception>

#include "sdk/src/config/config_parser.h"
#include "sdk/src/connector/allocation_seam.h"
#include "sdk/src/connector/connector_log.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/src/mqtt/mqtt_client_factory.h"

namespace fennic::clsdk {

using logging::LogLevel;

namespace {

// Both bounds are inclusive: a 4-character id is refused, and ids of 5 through 23 characters are
// accepted.
constexpr size_t kMinServiceIdLength = 5;
constexpr size_t kMaxServiceIdLength = 23;
// Counted over the registry, so deleting a connection frees its place for a new one.
constexpr size_t kMaxInstances = 4;

}  // namespace

std::map<std::string, VehicleConnector*, std::less<>> SDKFactory::sSDKInstances;
std::mutex SDKFactory::sClientMutex;

VehicleConnector* SDKFactory::createInstanceRaw(const std::string& serviceId, const std::string& jsonConfig) {
  config::SDKConfig config = config::ConfigParserFactory::create()->parse(jsonConfig);
  const bool logOn = config.enableLogging;
  if (serviceId.size() < kMinServiceIdLength || serviceId.size() > kMaxServiceIdLength) {
    logIf(logOn, LogLevel::Error, "Vehicle Connector cannot be instantiated: service id length out-of-range");
    return nullptr;
  }
  std::lock_guard lock(sClientMutex);
  // The duplicate test comes before the size limit, so with four connections a repeated id is
  // logged as already in use.
  if (sSDKInstances.contains(serviceId)) {
    logIf(logOn, LogLevel::Error, "Vehicle Connector cannot be instantiated: service id already in use");
    return nullptr;
  }
  if (sSDKInstances.size() >= kMaxInstances) {
    logIf(logOn, LogLevel::Error, "Vehicle Connector cannot be instantiated: maximum number of instances reached");
    return nullptr;
  }
  // Tested under the lock, so only the creation that fills an empty registry initialises the
  // logger.
  const bool first = sSDKInstances.empty();
  if (first) logging::Logger::init();
  try {
    auto instance = std::make_unique<VehicleConnectorImpl>(mqtt::MqttClientFactory::create(), serviceId,
                                                           std::move(config));
    const auto entry = sSDKInstances.emplace(serviceId, instance.get()).first;
    try {
      seam::allocationPoint(seam::AllocationPoint::InstanceRegistered);
      logIf(logOn, LogLevel::Debug, "Vehicle Connector created new instance: ", serviceId);
    } catch (...) {
      // An id left registered to a destroyed instance could never be used again.
      sSDKInstances.erase(entry);
      throw;
    }
    // Ownership passes to the caller only once registration has succeeded; on any throw before
    // this, the unique_ptr destroys the connection as it leaves scope.
    return instance.release();
  } catch (const std::exception& error) {
    // Nothing may escape the library's interface; the registry stays as it was.
    logIf(logOn, LogLevel::Error, "Vehicle Connector cannot be instantiated: ", error.what());
    if (first) logging::Logger::deinit();
    return nullptr;
  }
}

std::shared_ptr<VehicleConnector> SDKFactory::createInstance(const std::string& serviceId,
                                                             const std::string& jsonConfig) {
  VehicleConnector* instance = createInstanceRaw(serviceId, jsonConfig);
  if (instance == nullptr) return {};
  // Should the control block fail to allocate, the deleter runs at once.
  return std::shared_ptr<VehicleConnector>(instance, [](VehicleConnector* connector) { deleteInstance(connector); });
}

bool SDKFactory::deleteInstance(VehicleConnector*& instance) {
  if (instance != nullptr && VehicleConnectorImpl::callbackOwner() == instance &&
      static_cast<VehicleConnectorImpl*>(instance)->refusesDeletionHere()) {
    return false;
  }
  std::lock_guard lock(sClientMutex);
  // The search is by pointer, not by id, so nullptr or a pointer never handed out reaches the end
  // and returns false.
  for (auto it = sSDKInstances.begin(); it != sSDKInstances.end(); ++it) {
    if (it->second != instance) continue;
    sSDKInstances.erase(it);
    // The registry holds raw pointers, and the entry is erased before the delete so that the
    // registry never names a destroyed connection.
    delete instance;
    // Clearing the caller's pointer through the reference means a second call finds nothing and
    // returns false, instead of deleting twice.
    instance = nullptr;
    if (sSDKInstances.empty()) logging::Logger::deinit();
    return true;
  }
  return false;
}

}  // namespace fennic::clsdk
