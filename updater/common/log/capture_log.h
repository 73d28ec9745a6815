// For tests: while an instance lives, every record of the process (all levels
// and targets) is kept in memory instead of going to the installed sink.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "updater/common/log/sink.h"

namespace updater::log {

struct CapturedRecord {
  std::string target;
  Level level;
  std::string text;
  friend bool operator==(const CapturedRecord&, const CapturedRecord&) = default;
};

class CaptureLog final : public Sink {
 public:
  CaptureLog();
  ~CaptureLog() override;
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::vector<CapturedRecord> records() const;
  // Texts of the records of one level, in order.
  std::vector<std::string> texts(Level level) const;
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }
  // Waits (bounded) until a record's text holds `text`.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear();

  bool enabled(Level level, std::string_view target) const noexcept override;
  void log(const Record& record) override;
  void flush() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<CapturedRecord> m_records;  // guarded by m_mutex
};

}  // namespace updater::log
