/*
 * Keeps the action in one static lock-free atomic that the signal handlers, the clients' threads
 * and the main loop share. change does a single compare-exchange, so a transition applies only
 * from the expected action. request_terminate and request_suspend loop on compare_exchange_weak
 * because they accept several starting actions and must retry after a spurious failure or a change
 * in between.
 */
#include "proxy_support/signal_handler.h"

#include <signal.h>

namespace tunnel_gate {

std::atomic<int> Signal_handler::m_action{Signal_handler::normal_operation};

namespace {

bool change(int from, int to) { return Signal_handler::m_action.compare_exchange_strong(from, to); }

}  // namespace

bool Signal_handler::init(System_calls& system_calls, Action initial_action) {
  m_action.store(initial_action);
  // SIGPIPE is ignored so that a write to a closed socket fails with an error instead of ending
  // the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Installation stops at the first failure, and the handlers installed before it are left in
  // place.
  return system_calls.os_set_signal_handler(&Signal_handler::on_signal, SIGTERM) &&
         system_calls.os_set_signal_handler(&Signal_handler::on_signal, SIGINT) &&
         system_calls.os_set_signal_handler(&Signal_handler::on_signal, SIGUSR1) &&
         ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

Signal_handler::Action Signal_handler::get_action() const { return static_cast<Action>(m_action.load()); }

void Signal_handler::confirm_diagnostic_request() { change(diagnostic_request, normal_operation); }

void Signal_handler::prepare_thread(System_calls& system_calls) { system_calls.os_block_all_signals(); }

// Only stores the atomic: nothing else is safe in a signal handler.
void Signal_handler::on_signal(int signal_number, siginfo_t*, void*) {
  if (signal_number == SIGUSR1) {
    request_diagnostics();
  } else {
    request_terminate();
  }
}

bool Signal_handler::request_terminate() {
  int current = m_action.load();
  while (current != terminate) {
    if (m_action.compare_exchange_weak(current, terminate)) return true;
  }
  return false;
}

bool Signal_handler::request_diagnostics() { return change(normal_operation, diagnostic_request); }

bool Signal_handler::request_suspend() {
  int current = m_action.load();
  while (current == normal_operation || current == diagnostic_request) {
    if (m_action.compare_exchange_weak(current, suspend)) return true;
  }
  return false;
}

bool Signal_handler::request_resume() { return change(suspend, normal_operation); }

}  // namespace tunnel_gate
