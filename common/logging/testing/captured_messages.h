// Test support: the messages written through the process-wide logger, read
// back from the ara::log stand-in without the "[Thread#..] [file:fn:line] - "
// prefix.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <ara/log/logging.h>

namespace logging::testing {

// Installs a logging::SpdLogLogger with this name and the threshold trace,
// once per process.
void installProcessLogger(const std::string& name);

class CapturedMessages {
 public:
  struct Entry {
    ara::log::LogLevel level;
    std::string message;
  };

  // Records on every context but the library's own ("KRPX").
  std::vector<Entry> entries() const;
  std::vector<std::string> messages() const;
  std::size_t count(const std::string& message) const;
  bool contains(const std::string& message) const { return count(message) > 0; }
  // True when some message holds the text.
  bool containsText(const std::string& text) const;
  bool waitFor(const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool waitForCount(const std::string& message, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear() { capture_.Clear(); }

 private:
  ara::log::testing::CaptureRecords capture_;
};

}  // namespace logging::testing
