#pragma once

#include <stdexcept>
#include <string>

namespace kx_corVane {

// The vehicle connector client could not get its SDK instance.
class CorvaneVCClientException : public std::runtime_error {
 public:
  explicit CorvaneVCClientException(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace kx_corVane
