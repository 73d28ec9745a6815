// What a termination signal does in startkeeper. The signals are taken on a
// thread of their own (edge_process::SignalWaiter), not in signal context,
// since this logs and takes locks.
#pragma once

#include <memory>

#include "startkeeper/shared/cancellation_token_source.h"

// Stores the process-wide source that the handler cancels.
void installSignalHandler(std::shared_ptr<CancellationTokenSource> source);

// SIGINT and SIGTERM cancel a live source and run the exit callback; with a
// cancelled source (or none) they run the callback again or, when none is
// set, end the process with status 1. Other signals are only logged.
void ExitRequestedHandler(int signalNumber);
