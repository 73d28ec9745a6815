// C logging interface of libcarlink: routes log lines to ara::log contexts.
#pragma once

#include <stdint.h>

#include "clsdk/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Verbosity of LogIF: 0 verbose, 1 debug, 2 info, 3 warn, 4 error, 5 fatal;
// any other value logs at info.
typedef enum fennicVerbosity {
  FENNIC_VERBOSE = 0,
  FENNIC_DEBUG = 1,
  FENNIC_INFO = 2,
  FENNIC_WARN = 3,
  FENNIC_ERROR = 4,
  FENNIC_FATAL = 5,
  FENNIC_VERBOSITY_MAX = 0x7fffffff
} fennicVerbosity;

// Initialises ara::log as application "DIVU" and starts the context "CLSDK".
CLSDK_EXPORT void InitIF(void);
// Starts a logging context (initialising first when needed).
CLSDK_EXPORT void StartLoggingIF(const char* contextName);
// Writes a message to the context "CLSDK".
CLSDK_EXPORT void LogIF(fennicVerbosity verbosity, const char* message);
// Removes a logging context.
CLSDK_EXPORT void StopLoggingIF(const char* contextName);
// Ends the SDK's logging; contexts started by the user stay.
CLSDK_EXPORT void DeInitIF(void);

// Writes a message to a named context; `unused` is ignored.
CLSDK_EXPORT void writeLog(int level, const char* contextName, uint64_t unused, const char* message);
CLSDK_EXPORT int convertVerbosity(fennicVerbosity verbosity);

#ifdef __cplusplus
}  // extern "C"

#include <map>
#include <shared_mutex>
#include <string>

namespace ara::log {
class Logger;
}

// The table of logging contexts and its guard.
CLSDK_EXPORT extern std::map<std::string, ara::log::Logger&> LogMap;
CLSDK_EXPORT extern std::shared_timed_mutex MapMutex;

// Writes one record at `level` (a verbosity) through an entry of LogMap.
CLSDK_EXPORT void LogData(const std::pair<const std::string, ara::log::Logger&>& entry, int level,
                          const char* message);
#endif
