/*
 * Keeps the process-wide cancellation source behind a mutex and acts on termination signals. The
 * first SIGINT or SIGTERM while the source is live cancels it and runs the exit callback; a later
 * one runs the callback again and ends the process with status 1 when that call returns false.
 */
#include "startkeeper/main/exit_requested_handler.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "startkeeper/shared/exit_callback.h"
#include "startkeeper/shared/sk_log.h"

namespace {

std::mutex slotM;
std::shared_ptr<CancellationTokenSource> slot;  // guarded by slotM

std::shared_ptr<CancellationTokenSource> storedSource() {
  std::lock_guard lock(slotM);
  return slot;
}

}  // namespace

void installSignalHandler(std::shared_ptr<CancellationTokenSource> source) {
  std::lock_guard lock(slotM);
  slot = std::move(source);
}

void ExitRequestedHandler(int signalNumber) {
  SK_LOG(info, "Caught exit request signal %d", signalNumber);
  if (signalNumber != SIGINT && signalNumber != SIGTERM) return;
  const auto source = storedSource();
  if (source && !source->isCancelled()) {
    SK_LOG(info, "Termination signal in active state. Cancelling and exiting ...");
    // The source is cancelled before the callback runs.
    source->Cancel();
    runExitCallback();
    return;
  }
  SK_LOG(info, "Termination requested. Exiting...");
  if (!runExitCallback()) std::_Exit(1);
}
