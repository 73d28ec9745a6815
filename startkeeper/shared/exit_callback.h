// The process-wide exit callback: set by the manager, run by the signal
// handling. Replacing or clearing it waits until a running call has returned
// (unless the replacement comes from inside that call), so that whoever
// clears it may then destroy what it calls.
#pragma once

#include <functional>

void setExitCallback(std::function<void()> callback);

// Runs the callback when one is set; false when none is.
bool runExitCallback();
