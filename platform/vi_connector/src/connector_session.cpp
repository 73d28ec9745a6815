/*
 * Runs one connector's session. start() reads the configuration and uses the process-wide session
 * script if a test has set one, or else builds one from the configuration's session start; it then
 * moves status_ to started, refused or starting. Each status report and each answer is posted to
 * thread_ rather than called directly, so the callbacks run on the callback thread. A starting
 * session becomes started through a timed post tagged with its generation, or through status()
 * once its reading count runs out. requestUrl and socketPermission grant only while the session is
 * started, taking the operation script or config_ in that order.
 */
#include "platform/vi_connector/src/connector_session.h"

#include <ara/log/logging.h>

#include "common/url/without_credentials.h"
#include "platform/vi_connector/src/process_state.h"
#include "vi_connector/invocation_url_result.h"
#include "vi_connector/session_status.h"
#include "vi_connector/socket_connect_result.h"

namespace vi_connector {

namespace {

// Builds the log line for one invocation-URL answer, passing the url through without_credentials
// so that no user part reaches the log.
std::string describe(const VIServiceControllerCallbackIf::VISCInvocationURLInfo& info) {
  return "VISCInvocationURL operation " + info.operationId + " result " + std::to_string(info.resultCode) + " url \"" +
         edge_url::without_credentials(info.url) + "\"";
}

}  // namespace

// Strips one pair of enclosing brackets, and only when both ends have one: "[::1]" gives "::1",
// while "[::1" stays as it is, and so does any string shorter than two characters.
std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

ConnectorSession::ConnectorSession(VISessionCallbackIf* sessionCallback, ara::log::Logger& log)
    : sessionCallback_(sessionCallback), log_(log) {}

// The callback is posted for the current time, so it runs on thread_ and not inside this call. The
// log line is written even when sessionCallback_ is null.
void ConnectorSession::reportLocked(int status) {
  thread_.post(Clock::now(), [this, status] {
    log_.LogInfo() << "VIConnectorStatus " << status;
    if (sessionCallback_ != nullptr) sessionCallback_->VIConnectorStatus(status);
  });
}

// Clearing startingReadingsLeft_ keeps status() from counting readings once the session has
// started.
void ConnectorSession::becomeStartedLocked() {
  status_ = SessionStatusStarted;
  startingReadingsLeft_.reset();
  reportLocked(SessionStatusStarted);
}

int ConnectorSession::start() {
  // Read outside the lock: reading the file may take a while.
  Config config = loadConfigFromEnvironment(log_);
  // A session script set through testing wins over the file; only without one is a script built
  // from config.sessionStart.
  auto script = ProcessState::instance().sessionScript();
  if (!script) {
    script.emplace();
    switch (config.sessionStart) {
      case Config::SessionStart::Started: script->outcome = testing::SessionScript::Outcome::Started; break;
      case Config::SessionStart::Refused: script->outcome = testing::SessionScript::Outcome::Refused; break;
      case Config::SessionStart::Starting:
        script->outcome = testing::SessionScript::Outcome::Starting;
        // Seconds become whole milliseconds by truncation: 1.5 gives 1500 ms, and 0.0004 gives 0
        // ms, so the change is posted for now.
        script->startingFor =
            std::chrono::milliseconds(static_cast<std::int64_t>(config.startingSeconds * 1000.0));
        break;
    }
  }

  std::lock_guard lock(m_);
  // config_ is replaced on every Start, even when the session is already running, so later URL and
  // socket answers use the file as read now.
  config_ = std::move(config);
  // A repeated Start while started or starting answers the current status, with no new generation
  // and no report.
  if (status_ == SessionStatusStarted || status_ == SessionStatusStarting) {
    return status_;
  }
  // The timed post below captures this number. A Stop or another Start before it fires changes
  // generation_, so the post no longer has any effect.
  const std::uint64_t generation = ++generation_;
  switch (script->outcome) {
    case testing::SessionScript::Outcome::Started:
      becomeStartedLocked();
      break;
    case testing::SessionScript::Outcome::Refused:
      status_ = SessionStatusRefused;
      reportLocked(SessionStatusRefused);
      break;
    case testing::SessionScript::Outcome::Starting:
      status_ = SessionStatusStarting;
      reportLocked(SessionStatusStarting);
      startingReadingsLeft_ = script->startingReadings;
      if (script->startingFor) {
        thread_.post(Clock::now() + *script->startingFor, [this, generation] {
          std::lock_guard inner(m_);
          // This runs on the callback thread, so it takes m_ itself. Both checks must hold, so the
          // timer only finishes the very session that set it.
          if (generation_ == generation && status_ == SessionStatusStarting) becomeStartedLocked();
        });
      }
      break;
  }
  return status_;
}

// Always answers 0. The generation is bumped even when the session is already idle, which cancels
// a pending timed start, but a report is posted only on a real change.
int ConnectorSession::stop() {
  std::lock_guard lock(m_);
  ++generation_;
  startingReadingsLeft_.reset();
  if (status_ != SessionStatusIdle) {
    status_ = SessionStatusIdle;
    reportLocked(SessionStatusIdle);
  }
  return 0;
}

int ConnectorSession::status() {
  std::lock_guard lock(m_);
  // Each reading while starting uses up one count and still answers starting, and the reading that
  // finds 0 starts the session. With a count of 2 the answers are starting, starting, started.
  if (status_ == SessionStatusStarting && startingReadingsLeft_) {
    if (*startingReadingsLeft_ > 0) {
      --*startingReadingsLeft_;
    } else {
      becomeStartedLocked();
    }
  }
  return status_;
}

int ConnectorSession::requestUrl(const std::string& operationId, VIServiceControllerCallbackIf* callback) {
  // 1 is answered only for a null callback. Every other case answers 0 and gives its outcome later
  // through the callback.
  if (callback == nullptr) {
    log_.LogWarn() << "GetInvocationUrl " + operationId + " refused: no callback";
    return 1;
  }
  auto script = ProcessState::instance().operationScript(operationId);
  const auto now = Clock::now();

  std::lock_guard lock(m_);
  // The latest callback is kept for fireServiceController, even when the answer is "not started".
  lastServiceController_ = callback;
  std::vector<Answer> answers;
  std::string holdTag;
  auto answer = [&](std::uint8_t code, std::string url, Clock::time_point due) {
    answers.push_back(Answer{{code, operationId, std::move(url)}, due});
  };
  // Precedence: session not started, then an operation script, then the configured URL, then not
  // found.
  if (status_ != SessionStatusStarted) {
    answer(InvocationUrlSessionNotStarted, "", now);
  } else if (script) {
    // The second answer is due relative to the first: with delays of 100 ms and 50 ms it comes at
    // now + 150 ms.
    const auto first = now + script->answer.delay;
    answer(script->answer.resultCode, script->answer.url, first);
    if (script->secondAnswer) {
      answer(script->secondAnswer->resultCode, script->secondAnswer->url, first + script->secondAnswer->delay);
    }
    // The hold tag is the operation id, which releaseHeld passes on to thread_.release. Without a
    // hold the tag stays empty.
    if (script->holdUntilReleased) holdTag = operationId;
  } else if (auto it = config_.invocationUrls.find(operationId); it != config_.invocationUrls.end()) {
    answer(InvocationUrlSuccess, it->second, now);
  } else {
    answer(InvocationUrlOperationIdNotFound, "", now);
  }
  for (auto& a : answers) {
    thread_.post(
        a.due,
        [this, callback, info = std::move(a.info)] {
          log_.LogInfo() << describe(info);
          callback->VISCInvocationURL(info);
        },
        holdTag);
  }
  return 0;
}

ConnectorSession::SocketPermission ConnectorSession::socketPermission(const std::string& operationId,
                                                                    const std::string& host, std::uint16_t port) {
  std::lock_guard lock(m_);
  if (status_ != SessionStatusStarted) return {SocketConnectNotStarted, {}};
  for (const SocketGrant& grant : config_.sockets) {
    // The caller's host is compared as given, while the grant's host loses its brackets first, so
    // a grant for "[::1]" matches "::1". The first match wins, and its time-out is
    // connectTimeoutSeconds truncated to milliseconds, for example 10 gives 10000 ms.
    if (grant.operation == operationId && withoutBrackets(grant.host) == host && grant.port == port) {
      return {SocketConnectEstablished,
              std::chrono::milliseconds(static_cast<std::int64_t>(config_.connectTimeoutSeconds * 1000.0))};
    }
  }
  return {SocketConnectNotAllowed, {}};
}

void ConnectorSession::beginShutdown() { thread_.requestStop(); }

void ConnectorSession::shutdown() { thread_.stop(); }

void ConnectorSession::releaseHeld(const std::string& operationId) { thread_.release(operationId); }

// Reports the given status without changing status_.
void ConnectorSession::fireConnectorStatus(int status) {
  std::lock_guard lock(m_);
  reportLocked(status);
}

void ConnectorSession::fireServiceController(const std::string& what,
                                             std::function<void(VIServiceControllerCallbackIf&)> call) {
  std::lock_guard lock(m_);
  // Nothing is posted before some GetInvocationUrl call has given a callback.
  if (lastServiceController_ == nullptr) return;
  // The target is captured now, so a later GetInvocationUrl with another callback does not
  // redirect this delivery.
  thread_.post(Clock::now(), [this, what, call = std::move(call), target = lastServiceController_] {
    log_.LogInfo() << what;
    call(*target);
  });
}

}  // namespace vi_connector
