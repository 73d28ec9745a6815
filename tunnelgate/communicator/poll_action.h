// What to poll a socket for, and what a poll found on it.
#pragma once

namespace tunnel_gate {

// `watch` is only asked for: the socket is polled for nothing but a hang-up
// or an error, which poll reports unasked.
enum class Poll_action : int { read = 0, write = 1, read_or_write = 2, close = 3, error = 4, nothing = 5, watch = 6 };

// The name used in log lines; any other number is "nothing".
const char* action_to_string(Poll_action action);

}  // namespace tunnel_gate
