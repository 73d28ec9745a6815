/*
 * Bridges the SDK's C logging interface to ara::log. InitIF starts logging once and registers the
 * "CLSDK" context. StartLoggingIF and StopLoggingIF add and remove named contexts in LogMap.
 * writeLog looks a context up under a shared lock and streams the message at a mapped level, and
 * it drops everything while not initialised. LogMap is guarded by MapMutex, and start/stop of the
 * whole interface by initMutex and the initialised flag. The C++ Log class reaches this through
 * Log::flush and LogIF, always under "CLSDK".
 */
#include "clsdk/logging_if.h"

#include <atomic>
#include <mutex>

#include "ara/log/logging.h"
#include "sdk/src/logging/sdk_log.h"

// Written under an exclusive lock by addContext and StopLoggingIF, read under a shared lock by
// writeLog.
std::map<std::string, ara::log::Logger&> LogMap;
std::shared_timed_mutex MapMutex;

namespace {

constexpr const char* kSdkContext = "CLSDK";

// Guards the initialisation so that two threads never both call InitLogging.
std::mutex initMutex;
std::atomic<bool> initialised{false};

// Verbosities 0 to 5 map from Verbose up to Fatal; any other value falls back to Info, e.g. 9
// gives kInfo.
ara::log::LogLevel toAraLevel(int verbosity) {
  switch (verbosity) {
    case 0: return ara::log::LogLevel::kVerbose;
    case 1: return ara::log::LogLevel::kDebug;
    case 2: return ara::log::LogLevel::kInfo;
    case 3: return ara::log::LogLevel::kWarn;
    case 4: return ara::log::LogLevel::kError;
    case 5: return ara::log::LogLevel::kFatal;
    default: return ara::log::LogLevel::kInfo;
  }
}

void addContext(const char* name) {
  // The logger is created before the lock is taken.
  ara::log::Logger& logger = ara::log::CreateLogger(name, name);
  std::unique_lock lock(MapMutex);
  LogMap.emplace(name, logger);  // an existing entry keeps its first logger
}

}  // namespace

extern "C" {

void InitIF(void) {
  std::lock_guard lock(initMutex);
  if (initialised.load()) return;
  initialised.store(true);
  ara::log::InitLogging("DIVU", "CLSDK", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
  addContext(kSdkContext);
}

void StartLoggingIF(const char* contextName) {
  if (contextName == nullptr) return;
  // A context can be started before InitIF; the first start initialises logging.
  if (!initialised.load()) InitIF();
  addContext(contextName);
}

void LogIF(fennicVerbosity verbosity, const char* message) {
  writeLog(convertVerbosity(verbosity), kSdkContext, 0, message);
}

void StopLoggingIF(const char* contextName) {
  if (contextName == nullptr) return;
  std::unique_lock lock(MapMutex);
  LogMap.erase(contextName);
}

// Only the SDK context is removed; contexts added through StartLoggingIF stay in the map, but
// writeLog ignores them while the flag is clear.
void DeInitIF(void) {
  std::lock_guard lock(initMutex);
  if (!initialised.load()) return;
  initialised.store(false);
  StopLoggingIF(kSdkContext);
}

// An unregistered context falls back to a level-3 (Warn) notice under "CLSDK" in place of the
// message. When "CLSDK" itself is missing, the line is dropped silently.
void writeLog(int level, const char* contextName, uint64_t /*unused*/, const char* message) {
  if (!initialised.load() || contextName == nullptr || message == nullptr) return;
  std::shared_lock lock(MapMutex);
  auto it = LogMap.find(contextName);
  if (it != LogMap.end()) {
    LogData(*it, level, message);
    return;
  }
  if (std::string_view(contextName) == kSdkContext) return;
  auto sdk = LogMap.find(kSdkContext);
  if (sdk != LogMap.end()) LogData(*sdk, 3, "Log skipped because of missing entry in map");
}

int convertVerbosity(fennicVerbosity verbosity) { return static_cast<int>(verbosity); }

}  // extern "C"

void LogData(const std::pair<const std::string, ara::log::Logger&>& entry, int level, const char* message) {
  ara::log::LogStream(toAraLevel(level), entry.second) << message;
}

namespace fennic::clsdk::logging {

// Levels outside 0 to 5 become 1 (Debug).
int convertLogLevelToVerbosity(LogLevel level) {
  int value = static_cast<int>(level);
  return (value >= 0 && value <= 5) ? value : 1;
}

void Log::flush(const std::string& line) const {
  LogIF(static_cast<fennicVerbosity>(convertLogLevelToVerbosity(level_)), line.c_str());
}

void Logger::init() { InitIF(); }
void Logger::deinit() { DeInitIF(); }

}  // namespace fennic::clsdk::logging
