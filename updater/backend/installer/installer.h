// How the update engine reads the installed modules and writes the modules
// that shall run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/backend/installer/errors.h"
#include "updater/backend/installer/module_descriptor.h"

namespace updater::installer {

class Installer {
 public:
  virtual ~Installer() = default;
  virtual boost::asio::awaitable<tl::expected<ModuleDescriptors, errors::Error>> get_state() const = 0;
  // Replaces the module deployment by exactly these modules.
  virtual boost::asio::awaitable<tl::expected<void, errors::Error>> set_state(ModuleDescriptors modules) const = 0;
};

}  // namespace updater::installer
