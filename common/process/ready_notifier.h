// Tells the service manager that the process is ready: "READY=1" on the
// socket that NOTIFY_SOCKET names.
#pragma once

namespace edge_process {

// sd_notify's answer: positive when sent, 0 when the process was not started
// with a notification socket, negative (an errno value) when sending failed.
int notifyReady();

}  // namespace edge_process
