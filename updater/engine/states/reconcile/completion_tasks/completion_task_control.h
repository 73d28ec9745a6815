#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/states/reconcile/update_result/update_result.h"
#include "updater/engine/states/update_context.h"

namespace updater::states::reconcile::completion_tasks {

// What a reconciliation does with the background tasks that follow it:
// stop them on entry, send a progress report after a failed attempt, and
// start them again when it finishes without failure. Reconcile holds the
// tasks through this interface so that its tests can substitute them.
class CompletionTaskControl {
 public:
  CompletionTaskControl() = default;
  CompletionTaskControl(const CompletionTaskControl&) = delete;
  CompletionTaskControl& operator=(const CompletionTaskControl&) = delete;
  virtual ~CompletionTaskControl() = default;

  // Aborts the validation, completion and current-modules tasks.
  virtual void stop() = 0;

  // One progress report; failures are logged and dropped.
  virtual boost::asio::awaitable<void> try_send_progress(const std::string& updateId,
                                                         const update_result::UpdateResult& result) = 0;

  // Spawns the tasks for the context a reconciliation completes with and
  // keeps their handles.
  virtual void start(const context::UpdateContext& context) = 0;
};

}  // namespace updater::states::reconcile::completion_tasks
