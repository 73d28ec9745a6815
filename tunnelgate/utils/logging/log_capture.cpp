/*
 * Installs the process logger once and reads back the captured records, stripping each record's
 * prefix for exact matches.
 */
#include "tunnelgate/utils/logging/log_capture.h"

#include <algorithm>
#include <memory>

#include "common/logging/log.h"
#include "common/logging/spdlog_logger.h"

namespace tunnel_gate::testing {
namespace {

// spdlog takes one such logger per process.
void install_logger_once() {
  // A function-local static is initialised only once, even across threads, so later captures reuse
  // the logger and its trace level.
  static const bool installed = [] {
    std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("HTTP");
    Logging::SetLogger(logger);
    Logging::SetLogLevel(logging::trace);
    return true;
  }();
  (void)installed;
}

}  // namespace

Log_capture::Log_capture() { install_logger_once(); }

std::vector<std::string> Log_capture::messages() const {
  std::vector<std::string> messages;
  for (const auto& record : m_records.Records()) {
    const auto prefix_end = record.text.find("] - ");
    // Keeps the text after the first "] - ", so "[x] - hello" gives "hello"; a record without it
    // stays whole.
    messages.push_back(prefix_end == std::string::npos ? record.text : record.text.substr(prefix_end + 4));
  }
  return messages;
}

bool Log_capture::logged(const std::string& message) const {
  const auto all = messages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool Log_capture::mentions(const std::string& fragment) const {
  const auto records = m_records.Records();
  // Unlike logged, searches the full record text, prefix included, for a substring.
  return std::any_of(records.begin(), records.end(),
                     [&](const auto& record) { return record.text.find(fragment) != std::string::npos; });
}

void Log_capture::clear() { m_records.Clear(); }

}  // namespace tunnel_gate::testing
