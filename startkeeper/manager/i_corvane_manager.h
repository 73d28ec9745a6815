// The manager as main sees it.
#pragma once

#include <memory>

#include "startkeeper/shared/cancellation_token_source.h"
#include "startkeeper/shared/manager_observer.h"
#include "startkeeper/shared/start_keep_config.h"

namespace kx_corVane {

class ICorvaneManager : public IManagerObserver {
 public:
  ~ICorvaneManager() override = default;
  // Builds and runs the program; returns once the source has been cancelled.
  virtual bool start(const startKeepConfig& settings, std::shared_ptr<CancellationTokenSource> source) = 0;
};

}  // namespace kx_corVane
