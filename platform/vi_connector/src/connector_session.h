// The state of one VIConnector: its session, what it may answer and the
// thread that delivers its callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/vi_connector/src/callback_thread.h"
#include "platform/vi_connector/src/config.h"
#include "vi_connector/vi_service_controller_callback_if.h"
#include "vi_connector/vi_session_callback_if.h"

namespace ara::log {
class Logger;
}

namespace vi_connector {

// An IPv6 address as a client writes it, "[::1]", compares as "::1".
std::string withoutBrackets(const std::string& host);

class ConnectorSession {
 public:
  ConnectorSession(VISessionCallbackIf* sessionCallback, ara::log::Logger& log);
  ConnectorSession(const ConnectorSession&) = delete;
  ConnectorSession& operator=(const ConnectorSession&) = delete;

  int start();
  int stop();
  int status();
  int requestUrl(const std::string& operationId, VIServiceControllerCallbackIf* callback);
  // Whether a socket for the triple may be opened now (SocketConnectEstablished)
  // and within which time-out; otherwise the code to answer.
  struct SocketPermission {
    int resultCode = 0;
    std::chrono::milliseconds timeout{0};
  };
  SocketPermission socketPermission(const std::string& operationId, const std::string& host, std::uint16_t port);
  // Drops undelivered answers and lets no further callback start.
  void beginShutdown();
  // Waits for a running callback and joins the callback thread.
  void shutdown();

  void releaseHeld(const std::string& operationId);
  void fireConnectorStatus(int status);
  // Delivers to the last service-controller callback, if there is one.
  void fireServiceController(const std::string& what, std::function<void(VIServiceControllerCallbackIf&)> call);

 private:
  using Clock = CallbackThread::Clock;

  struct Answer {
    VIServiceControllerCallbackIf::VISCInvocationURLInfo info;
    Clock::time_point due;
  };

  // Called with m_ held: posting never calls out.
  void reportLocked(int status);
  void becomeStartedLocked();

  VISessionCallbackIf* const sessionCallback_;
  ara::log::Logger& log_;
  std::mutex m_;
  int status_ = 0;  // guarded by m_
  // Bumped by every Start and Stop, so that a timed change of an older session
  // is ignored.
  std::uint64_t generation_ = 0;  // guarded by m_
  std::optional<int> startingReadingsLeft_;  // guarded by m_
  Config config_;  // guarded by m_
  VIServiceControllerCallbackIf* lastServiceController_ = nullptr;  // guarded by m_
  CallbackThread thread_;
};

}  // namespace vi_connector
