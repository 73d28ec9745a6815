#pragma once

#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::states {

// Registry login of a module, as the update list carries it.
struct OciCredentials {
  std::string registry;
  std::string user;
  std::string password;

  friend bool operator==(const OciCredentials&, const OciCredentials&) = default;
};

// "(server: <registry>, username: <user>, password: ******* )": modules are
// logged in debug form, so the password never appears, in either form.
void debugFmt(debug::DebugWriter& w, const OciCredentials& credentials);
std::size_t hashValue(const OciCredentials& credentials) noexcept;

}  // namespace updater::states
