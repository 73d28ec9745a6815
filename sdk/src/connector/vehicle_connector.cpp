/*
 * Returns the built-in version text, a static string that lives as long as the program.
 */
#include "clsdk/vehicle_connector.h"

#include "sdk/src/connector/build_information.h"

namespace fennic::clsdk {

const std::string& VehicleConnector::getVersion() { return util::BuildInformation::kVersion; }

}  // namespace fennic::clsdk
