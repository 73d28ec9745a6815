#include "startkeeper/manager/log_filter.h"

#include "startkeeper/shared/sk_log.h"

namespace StartkeeperGrpcClient_logger {

LogFilter::LogFilter()
    : levels_{{'T', logging::trace}, {'D', logging::debug}, {'I', logging::info}, {'W', logging::warn},
              {'E', logging::error}} {}

void LogFilter::operator()(grpc_client_logging::Verbosity verbosity, const std::string& text) const {
  const char letter = static_cast<char>(verbosity);
  if (letter == 'O') return;
  const auto found = levels_.find(letter);
  // Warnings, and letters outside the table, are written at info.
  logging::LogLevel level = logging::info;
  if (found != levels_.end() && found->second != logging::warn) level = found->second;
  // The text is the message as it stands, not a format.
  Logging::Log(__FILE__, __LINE__, __func__, level, text.c_str());
}

}  // namespace StartkeeperGrpcClient_logger
