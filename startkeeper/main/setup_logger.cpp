/*
 * Installs the process-wide spdlog-backed logger, tagged "StKp", and sets its level from a level
 * word given in any letter case; unknown words fall back to info.
 */
#include "startkeeper/main/setup_logger.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "common/logging/process_logger.h"
#include "common/logging/spdlog_logger.h"

logging::LogLevel levelOfWord(const std::string& word) {
  // "verbose" is a second word for trace; words such as "warning" are not keys and give info.
  static const std::map<std::string, logging::LogLevel> levels{
      {"trace", logging::trace}, {"verbose", logging::trace}, {"debug", logging::debug}, {"info", logging::info},
      {"warn", logging::warn},   {"error", logging::error},   {"fatal", logging::fatal}, {"off", logging::off},
  };
  std::string lower = word;
  // Each char goes through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = levels.find(lower);
  return found == levels.end() ? logging::info : found->second;
}

void setupLogger(const std::string& levelWord) {
  static std::once_flag once;
  // Only the first call's word is used; later calls, even with another word, change neither the
  // logger nor its level.
  std::call_once(once, [&levelWord] {
    std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("StKp");
    Logging::SetLogger(logger);
    Logging::SetLogLevel(levelOfWord(levelWord));
  });
}
