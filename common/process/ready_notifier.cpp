/*
 * Sends the READY=1 notice to the service manager through sd_notify.
 */
#include "common/process/ready_notifier.h"

#include <systemd/sd-daemon.h>

namespace edge_process {

// The 0 leaves NOTIFY_SOCKET in the environment, so a later call can still notify.
int notifyReady() { return sd_notify(0, "READY=1"); }

}  // namespace edge_process
