// What the container validation needs to send its consistency report.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/states/container_validator/container_check_report.h"

namespace updater::states::container_validator {

class ConsistencyClient {
 public:
  virtual ~ConsistencyClient() = default;
  virtual boost::asio::awaitable<Result<void>> report_check(std::string update_id, ContainerCheckReport report) const = 0;
};

}  // namespace updater::states::container_validator
