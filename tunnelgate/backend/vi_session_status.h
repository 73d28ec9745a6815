#pragma once

namespace tunnel_gate {

// States of the VI session as the VI connector reports them.
enum Vi_session_status : int { idle = 0, starting = 1, started = 2, rejected = 3 };

// "Idle", "Starting", "Started", "Rejected"; "DEFAULT" for any other value.
const char* vi_session_status_name(int status);

// The name of a socket-connect result code in log lines; "DEFAULT" for a code
// without one.
const char* socket_connect_result_name(int code);

}  // namespace tunnel_gate
