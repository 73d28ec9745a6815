/*
 * Defines the version string from the CARLINK_VERSION macro at compile time.
 */
#include "sdk/src/connector/build_information.h"

namespace fennic::clsdk::util {

const std::string BuildInformation::kVersion = CARLINK_VERSION;

}  // namespace fennic::clsdk::util
