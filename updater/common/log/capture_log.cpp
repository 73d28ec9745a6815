/*
 * Collects log records for tests. Construction installs this instance as the log override and
 * destruction removes it. In between, log stores each record under the mutex, while the readers
 * copy or scan the list under the same mutex.
 */
#include "updater/common/log/capture_log.h"

#include <thread>

#include "updater/common/log/log.h"

namespace updater::log {

CaptureLog::CaptureLog() { detail::setOverride(this); }

CaptureLog::~CaptureLog() { detail::setOverride(nullptr); }

std::vector<CapturedRecord> CaptureLog::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<std::string> CaptureLog::texts(Level level) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> texts;
  for (const auto& record : m_records) {
    if (record.level == level) texts.push_back(record.text);
  }
  return texts;
}

std::size_t CaptureLog::count(std::string_view text) const {
  std::lock_guard lock(m_mutex);
  std::size_t n = 0;
  for (const auto& record : m_records) {
    if (record.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool CaptureLog::waitFor(std::string_view text, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 2 ms. Each check takes the mutex through contains, so other threads can keep
  // adding records in the meantime.
  while (!contains(text)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void CaptureLog::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

// Answers yes for every level and target, so this sink filters out no record.
bool CaptureLog::enabled(Level, std::string_view) const noexcept { return true; }

void CaptureLog::log(const Record& record) {
  // The copy is built before the lock is taken, which keeps only the push under the mutex.
  CapturedRecord captured{std::string(record.target()), record.level(), record.message()};
  std::lock_guard lock(m_mutex);
  m_records.push_back(std::move(captured));
}

}  // namespace updater::log
