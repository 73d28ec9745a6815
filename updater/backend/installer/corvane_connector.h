// The exchange of deployd's module deployment document as text.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/backend/installer/errors.h"

namespace updater::installer::corvane {

// Corvane holds its connector through a shared pointer to const, which is why every method here is
// const.
class CorvaneConnector {
 public:
  virtual ~CorvaneConnector() = default;
  virtual boost::asio::awaitable<tl::expected<std::string, errors::Error>> get_installed_modules_deployment() const = 0;
  // Takes the whole document by value so it can be moved into the request body.
  virtual boost::asio::awaitable<tl::expected<void, errors::Error>> set_installed_modules_deployment(
      std::string document) const = 0;
};

}  // namespace updater::installer::corvane
