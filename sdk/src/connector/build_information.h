/*
 * Holds the library's version as one static string, defined in build_information.cpp.
 */
#pragma once

#include <string>

namespace fennic::clsdk::util {

struct BuildInformation {
  static const std::string kVersion;
};

}  // namespace fennic::clsdk::util
