/*
 * Reads back what went through the process-wide logger. installProcessLogger builds an
 * SpdLogLogger once per process and installs it with the threshold trace. CapturedMessages turns
 * the captured ara::log records into entries holding only the text after the first "] - ".
 * messages, count, contains, containsText and the waits each rebuild that list from the current
 * records on every call, so they see records written after the object was made and nothing from
 * before a clear.
 */
#include "common/logging/testing/captured_messages.h"

#include <memory>
#include <mutex>

#include "common/logging/process_logger.h"
#include "common/logging/spdlog_logger.h"
#include "testing/eventually.h"

namespace logging::testing {

void installProcessLogger(const std::string& name) {
  // Later calls do nothing, even with another name, which keeps a second SpdLogLogger from being
  // built; spdlog would refuse a second logger "ara" by throwing.
  static std::once_flag once;
  std::call_once(once, [&] {
    std::shared_ptr<Logger> logger = std::make_shared<SpdLogLogger>(name);
    Logging::SetLogger(logger);
    Logging::SetLogLevel(trace);
  });
}

std::vector<CapturedMessages::Entry> CapturedMessages::entries() const {
  std::vector<Entry> out;
  for (auto& record : capture_.Records()) {
    if (record.contextId == "KRPX") continue;
    // A text without the marker, such as "Start logging", is kept whole; otherwise the four
    // characters of "] - " are skipped, so "[Thread#7] [f.cpp:fn:3] - hi" becomes "hi".
    const auto at = record.text.find("] - ");
    out.push_back(Entry{record.level, at == std::string::npos ? record.text : record.text.substr(at + 4)});
  }
  return out;
}

std::vector<std::string> CapturedMessages::messages() const {
  std::vector<std::string> out;
  for (auto& entry : entries()) out.push_back(std::move(entry.message));
  return out;
}

std::size_t CapturedMessages::count(const std::string& message) const {
  std::size_t n = 0;
  // Counts exact matches only; containsText is the substring test.
  for (const auto& m : messages()) n += m == message ? 1 : 0;
  return n;
}

bool CapturedMessages::containsText(const std::string& text) const {
  for (const auto& m : messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

bool CapturedMessages::waitFor(const std::string& message, std::chrono::milliseconds limit) const {
  return waitForCount(message, 1, limit);
}

bool CapturedMessages::waitForCount(const std::string& message, std::size_t wanted,
                                    std::chrono::milliseconds limit) const {
  // Each check by edge_testing::eventually counts again, so records written by other threads
  // meanwhile are seen; more copies than wanted also satisfy it.
  return edge_testing::eventually([&] { return count(message) >= wanted; }, limit);
}

}  // namespace logging::testing
