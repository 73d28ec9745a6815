/*
 * Turns shutdown signals into one fulfilled promise, calling the program's announce and repeated
 * hooks around it.
 */
#include "common/process/shutdown_request.h"

namespace edge_process {

void ShutdownRequest::onSignal(int signalNumber) {
  if (handling_.announce) handling_.announce(signalNumber);
  try {
    // Only the first call succeeds; on a promise already satisfied set_value throws
    // std::future_error, which sends each later signal to repeated.
    shutdownPromise_.set_value();
  } catch (const std::future_error& e) {
    if (handling_.repeated) handling_.repeated(signalNumber, e.what());
  }
}

}  // namespace edge_process
