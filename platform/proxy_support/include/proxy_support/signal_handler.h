// The process-wide action that the proxy's main loop and workers follow, and
// the signal handlers that set it. The health and diagnostics clients of this
// library change it as well; the proxy only reads it.
//
// Every change is a compare-exchange from a known action: nothing overwrites
// `terminate`, a diagnostic request is raised only from `normal_operation`
// (never over `suspend`, which would otherwise be left without a resume), and
// a resume only leaves `suspend`.
#pragma once

#include <atomic>

#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Signal_handler {
 public:
  enum Action : int { normal_operation = 0, diagnostic_request = 1, suspend = 2, terminate = 3 };

  // Stores the initial action, installs the handlers (SIGTERM and SIGINT:
  // terminate; SIGUSR1: diagnostic request) through the layer and ignores
  // SIGPIPE. False when any of it fails.
  bool init(System_calls& system_calls, Action initial_action);
  Action get_action() const;
  // diagnostic_request back to normal_operation; any other action stays.
  void confirm_diagnostic_request();
  // Blocks every signal on the calling thread, so that process signals reach
  // the main thread.
  void prepare_thread(System_calls& system_calls);

  // The library's own transitions; each answers whether it changed the action.
  static bool request_terminate();
  static bool request_diagnostics();
  static bool request_suspend();
  static bool request_resume();

  static std::atomic<int> m_action;
  static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers store the action");

 private:
  static void on_signal(int signal_number, siginfo_t* info, void* context);
};

}  // namespace tunnel_gate
