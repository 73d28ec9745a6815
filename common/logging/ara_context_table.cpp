/*
 * Keeps a map from context id to ara::log logger for one sink. The first enter initialises
 * ara::log with the table's context name and enters "KRPX" before the named context, so library
 * warnings have a logger. write looks up the table's own context on every call and falls back to a
 * KRPX warning when it is missing.
 */
#include "common/logging/ara_context_table.h"

#include <utility>

namespace logging {

namespace {

constexpr const char* kLibraryContext = "KRPX";

}  // namespace

AraContextTable::AraContextTable(std::string contextName) : contextName_(std::move(contextName)) {
  enter(contextName_);
}

AraContextTable::~AraContextTable() {
  auto it = contexts_.find(contextName_);
  if (it != contexts_.end()) {
    it->second->LogInfo() << "Stop logging";
    contexts_.erase(it);
  }
}

void AraContextTable::enter(const std::string& contextId) {
  if (!initialised_) {
    ara::log::InitLogging(contextName_, "IoT modules", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    initialised_ = true;
    // initialised_ is set before this nested call, so the nested call skips the branch instead of
    // recursing again.
    enter(kLibraryContext);
  }
  // An id already present keeps its first logger.
  contexts_.emplace(contextId, &ara::log::CreateLogger(contextId, contextId));
  auto it = contexts_.find(contextId);
  if (it != contexts_.end()) {
    it->second->LogInfo() << "Start logging";
  } else {
    ara::log::CreateLogger(kLibraryContext, kLibraryContext).LogWarn() << "Log skipped because of missing entry in map";
  }
}

void AraContextTable::write(int level, std::string_view text) {
  auto it = contexts_.find(contextName_);
  if (it == contexts_.end()) {
    auto krpx = contexts_.find(kLibraryContext);
    if (krpx != contexts_.end()) {
      krpx->second->LogWarn() << "Log skipped because of missing entry in map";
    }
    return;
  }
  it->second->WithLevel(araLevelOf(level)) << text;
}

ara::log::LogLevel AraContextTable::araLevelOf(int level) noexcept {
  switch (level) {
    case 0: return ara::log::LogLevel::kVerbose;
    case 1: return ara::log::LogLevel::kDebug;
    case 2: return ara::log::LogLevel::kInfo;
    case 3: return ara::log::LogLevel::kWarn;
    case 4: return ara::log::LogLevel::kError;
    case 5: return ara::log::LogLevel::kFatal;
    // Out-of-range values, off (6) included, fall back to info.
    default: return ara::log::LogLevel::kInfo;
  }
}

}  // namespace logging
