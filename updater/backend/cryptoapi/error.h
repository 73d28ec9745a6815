// The error of every failed call into the HSM security library.
#pragma once

#include <string>

namespace cryptoapi_sys {

struct Error {
  std::string message = "The HSMSecurityLib call was not successful";

  // "Error { message: \"...\" }": callers that stop on an HSM failure put
  // this text into their messages.
  std::string debug() const { return "Error { message: \"" + message + "\" }"; }

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace cryptoapi_sys
