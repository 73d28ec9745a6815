/*
 * Spawns tasks whose completion handler is bound to a cancellation slot in shared state that the
 * handle also holds.
 */
#include "updater/engine/runtime/task_handle.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

#include "updater/engine/runtime/cancellation.h"
#include "updater/engine/runtime/panic.h"

namespace updater::runtime {

void TaskHandle::abort() {
  // Once the task has finished, abort does nothing.
  if (m_state && !m_state->finished.load()) m_state->signal.emit(boost::asio::cancellation_type::terminal);
}

bool TaskHandle::isFinished() const noexcept { return m_state == nullptr || m_state->finished.load(); }

TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task, OnPanic onPanic,
                 const std::source_location& where) {
  auto state = std::make_shared<TaskHandle::State>();
  // The signal lives in the shared State, which the handler's capture keeps alive for as long as
  // the task runs.
  auto& slotOwner = *state;
  boost::asio::co_spawn(executor, std::move(task),
                        boost::asio::bind_cancellation_slot(
                            slotOwner.signal.slot(), [state, onPanic, where](std::exception_ptr error) {
                              // The flag is set before any panic handling, so isFinished also
                              // reports true for a task that ended by a panic.
                              state->finished.store(true);
                              // A normal end or a cancellation logs nothing.
                              if (!error || isCancellation(error)) return;
                              logPanic(panicMessage(error), where);
                              if (onPanic == OnPanic::EndProgram) endProgram();
                            }));
  return TaskHandle(std::move(state));
}

}  // namespace updater::runtime
