/*
 * Bridges C callers to ara::log: initLogger sets up the application, createLogger stores the
 * "MAIN" context that every writer uses, and each log function writes one text at a fixed level.
 * Before createLogger runs, or after freeLogger, writes are dropped.
 */
#include "updater/engine/aralog/aralog_wrapper.h"

#include <ara/log/logging.h>

namespace {

// Written by createLogger before the adapter is installed, only read after.
ara::log::Logger* logger = nullptr;

void write(ara::log::LogLevel level, const char* text) noexcept {
  // A null context, or a level the context disables, drops the text before any stream is built.
  if (logger == nullptr || !logger->IsLogEnabled(level)) return;
  ara::log::LogStream stream(level, *logger);
  stream << text;
}

}  // namespace

extern "C" {

void initLogger(const char* applicationId, const char* description) {
  ara::log::InitLogging(applicationId, description, ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
}

void createLogger(void) { logger = &ara::log::CreateLogger("MAIN", "Main logging context"); }

void freeLogger(void) { logger = nullptr; }

void logError(const char* text) { write(ara::log::LogLevel::kError, text); }
void logWarn(const char* text) { write(ara::log::LogLevel::kWarn, text); }
void logInfo(const char* text) { write(ara::log::LogLevel::kInfo, text); }
void logDebug(const char* text) { write(ara::log::LogLevel::kDebug, text); }
void logVerbose(const char* text) { write(ara::log::LogLevel::kVerbose, text); }

}  // extern "C"
