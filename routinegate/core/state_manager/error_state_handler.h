// The registry of the errors that are active at the moment, oldest first.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/state_manager/error_code.h"

namespace state_manager {

class IErrorStateHandler {
 public:
  virtual void setError(ErrorCode code) = 0;
  virtual void clearError(ErrorCode code) = 0;
  // The oldest active code, NO_ERROR_CODE when none is active.
  virtual ErrorCode firstActiveError() = 0;
  virtual ~IErrorStateHandler() = default;
};

// Safe to use from any thread; each operation holds the registry's lock for
// its whole duration, its log lines included.
class ErrorStateHandler : public IErrorStateHandler {
 public:
  ErrorStateHandler();
  void setError(ErrorCode code) override;
  void clearError(ErrorCode code) override;
  ErrorCode firstActiveError() override;

 private:
  logging::ComponentLogger log_;
  std::mutex mutex_;
  std::vector<ErrorCode> active_;
};

// The composition root's factory for the registry.
std::unique_ptr<IErrorStateHandler> getErrorStateHandlerComponent();

}  // namespace state_manager
