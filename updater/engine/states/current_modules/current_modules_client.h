// What the current-modules report needs to tell the backend which modules run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/states/current_modules/target_baseline.h"

namespace updater::states::current_modules {

class CurrentModulesClient {
 public:
  virtual ~CurrentModulesClient() = default;
  // modules: (name, version) of each running module.
  virtual boost::asio::awaitable<Result<void>> send_current_modules(
      TargetBaseline baseline, std::vector<std::pair<std::string, std::string>> modules) const = 0;
};

}  // namespace updater::states::current_modules
