// The background tasks that follow a reconciliation: the completion report
// of the installed update, the current-modules report and the container
// validation. Each keeps retrying with long pauses until it succeeds (the
// validation never ends), so that a backend that is briefly unreachable
// still receives the reports.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/states/container_validator/container_validator.h"
#include "updater/engine/states/current_modules/current_modules.h"
#include "updater/engine/states/reconcile/completion_tasks/completion_task_control.h"
#include "updater/engine/states/report/reporter.h"

namespace updater::states::reconcile::completion_tasks {

struct CompletionTaskTiming {
  // Between two passes of the completion and of the current-modules task.
  std::chrono::steady_clock::duration report_pause = std::chrono::seconds(300);
  // Between the end of one validation pass and the start of the next.
  std::chrono::steady_clock::duration validation_pause = std::chrono::seconds(600);
  // How the pauses are waited.
  runtime::Sleeper pause = runtime::realSleeper();
  // How the waits of the "report completion" retries are waited.
  runtime::Sleeper retry_sleep = runtime::realSleeper();
};

class CompletionTasks final : public CompletionTaskControl {
 public:
  CompletionTasks(boost::asio::any_io_executor executor, std::shared_ptr<const report::Reporter> reporter,
                  std::shared_ptr<const current_modules::CurrentModules> currentModules,
                  std::shared_ptr<const container_validator::ContainerValidator> validator,
                  CompletionTaskTiming timing = {});
  // Aborts the tasks. Like every other call, on the runtime's thread.
  ~CompletionTasks() override;

  void stop() override;
  boost::asio::awaitable<void> try_send_progress(const std::string& updateId,
                                                 const update_result::UpdateResult& result) override;
  void start(const context::UpdateContext& context) override;

  // The bodies of the three tasks. They hold what they use, so a body may
  // outlive this object until its abort is honoured; await at once.
  boost::asio::awaitable<void> completion(const std::string& updateId) const;
  boost::asio::awaitable<void> current_modules() const;
  boost::asio::awaitable<void> validate(const context::UpdateContext& context) const;

  struct Parts {
    std::shared_ptr<const report::Reporter> reporter;
    std::shared_ptr<const current_modules::CurrentModules> currentModules;
    std::shared_ptr<const container_validator::ContainerValidator> validator;
    CompletionTaskTiming timing;
  };

 private:
  boost::asio::any_io_executor m_executor;
  std::shared_ptr<const Parts> m_parts;
  // Touched only on the runtime's thread.
  runtime::TaskHandle m_validation;
  runtime::TaskHandle m_completion;
  runtime::TaskHandle m_currentModules;
};

}  // namespace updater::states::reconcile::completion_tasks
