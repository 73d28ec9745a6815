// In-process controls of the VI connector stand-in for tests. A script
// replaces what the configuration file would say, for every connector of the
// process, until it is cleared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vi_connector/vi_service_controller_callback_if.h"

namespace vi_connector::testing {

struct SessionScript {
  enum class Outcome { Started, Starting, Refused };
  Outcome outcome = Outcome::Started;
  // For Starting: the number of GetSessionStatus readings that still answer
  // starting before the session reads started; or how long it stays starting.
  // Neither set: it stays starting until Stop.
  std::optional<int> startingReadings;
  std::optional<std::chrono::milliseconds> startingFor;
};

struct UrlAnswer {
  std::uint8_t resultCode = 0;
  std::string url;
  // Counted from the request (for a second answer: from the first one).
  std::chrono::milliseconds delay{0};
};

struct OperationScript {
  UrlAnswer answer;
  std::optional<UrlAnswer> secondAnswer;
  // Answers wait until ReleaseHeld names the operation.
  bool holdUntilReleased = false;
};

void ScriptSession(const SessionScript& script);
void ScriptOperation(const std::string& operationId, const OperationScript& script);
// Back to the configuration file for everything; releases nothing held.
void ClearScripts();
// Lets held answers for the operation go, on every live connector.
void ReleaseHeld(const std::string& operationId);

struct Call {
  std::string name;  // "Start", "Stop", "GetSessionStatus", "GetInvocationUrl", "~VIConnector"
  std::string operationId;
  std::thread::id thread;
};
// How many calls the record keeps: a long-running program (one SocketConnect
// per tunnel) must not grow with every call, so the oldest are dropped first.
inline constexpr std::size_t kRecordedCalls = 1024;
// The latest calls (at most kRecordedCalls) into every connector of the
// process, in order.
std::vector<Call> Calls();
void ClearCalls();

// Delivers a value of a log-only callback on every live connector's callback
// thread: the session callback, or the last service-controller callback that
// the connector received. Answers the number of connectors it went to.
std::size_t FireConnectorStatus(int status);
std::size_t FireSCSessionStatus(int status);
std::size_t FireActivationState(const VIServiceControllerCallbackIf::VISCActivationStateInfo& info);
std::size_t FireConnectionState(const VIServiceControllerCallbackIf::VISCConnectionStateInfo& info);

std::size_t LiveConnectors();

}  // namespace vi_connector::testing
