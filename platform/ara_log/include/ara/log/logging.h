// Stand-in for the platform's AUTOSAR Adaptive logging (ara::log).
//
// Records are written as one line each:
//   <UTC time> <application id> <context id> <level> <text>
// to stderr, or appended to the file named by the environment variable
// ARA_LOG_FILE. As on a vehicle, where records go to a logging daemon, the
// caller only formats its line: one writer thread writes the queued lines in
// batches, whole and in each thread's order, at most about 20 ms after they
// were logged. Errors and fatal records are written at once, together with
// what was queued before them; a full queue holds the caller back; what is
// queued is written at exit, and records logged after that are written
// directly. Records kept by testing::CaptureRecords are kept at once.
//
// InitLogging may be called more than once per process: the first call fixes
// the application id, its description, the default level and the mode; later
// calls change nothing. Loggers created before the first call log under the
// application id "----" until it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ara::log {

enum class LogLevel : std::uint8_t {
  kOff = 0,
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kDebug = 5,
  kVerbose = 6,
};

enum class LogMode : std::uint8_t {
  kRemote = 0x01,
  kFile = 0x02,
  kConsole = 0x04,
};

// Text of a level as it appears in a record ("fatal" ... "verbose").
std::string_view ToString(LogLevel level) noexcept;

class Logger;

// Collects one record; the record is written when the stream ends (or at
// Flush, after which the stream starts a new record).
class LogStream {
 public:
  LogStream(LogLevel level, const Logger& logger) noexcept;
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  LogStream(LogStream&& other) noexcept;
  LogStream& operator=(LogStream&&) = delete;

  void Flush() noexcept;

  LogStream& operator<<(std::string_view text) noexcept;
  LogStream& operator<<(const char* text) noexcept;
  LogStream& operator<<(const std::string& text) noexcept { return *this << std::string_view(text); }
  LogStream& operator<<(bool value) noexcept;
  LogStream& operator<<(char value) noexcept;
  LogStream& operator<<(std::int8_t value) noexcept;
  LogStream& operator<<(std::uint8_t value) noexcept;
  LogStream& operator<<(std::int16_t value) noexcept;
  LogStream& operator<<(std::uint16_t value) noexcept;
  LogStream& operator<<(std::int32_t value) noexcept;
  LogStream& operator<<(std::uint32_t value) noexcept;
  LogStream& operator<<(long value) noexcept;
  LogStream& operator<<(unsigned long value) noexcept;
  LogStream& operator<<(long long value) noexcept;
  LogStream& operator<<(unsigned long long value) noexcept;
  LogStream& operator<<(double value) noexcept;

 private:
  const Logger* logger_;
  LogLevel level_;
  bool enabled_;
  std::string text_;
};

class Logger {
 public:
  Logger(std::string contextId, std::string contextDescription, LogLevel level, bool followsDefault);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  LogStream LogFatal() const noexcept { return WithLevel(LogLevel::kFatal); }
  LogStream LogError() const noexcept { return WithLevel(LogLevel::kError); }
  LogStream LogWarn() const noexcept { return WithLevel(LogLevel::kWarn); }
  LogStream LogInfo() const noexcept { return WithLevel(LogLevel::kInfo); }
  LogStream LogDebug() const noexcept { return WithLevel(LogLevel::kDebug); }
  LogStream LogVerbose() const noexcept { return WithLevel(LogLevel::kVerbose); }
  LogStream WithLevel(LogLevel level) const noexcept { return LogStream(level, *this); }

  // True when a record of this level would be written.
  bool IsLogEnabled(LogLevel level) const noexcept;

  const std::string& ContextId() const noexcept { return contextId_; }
  const std::string& ContextDescription() const noexcept { return contextDescription_; }

 private:
  std::string contextId_;
  std::string contextDescription_;
  LogLevel level_;
  bool followsDefault_;
};

void InitLogging(std::string appId, std::string appDescription, LogLevel appDefLogLevel, LogMode logMode,
                 std::string directoryPath = "") noexcept;

// Creates a logger for a context. The reference stays valid for the life of
// the process. Without a level the logger follows the application's default
// level (verbose until InitLogging sets one).
Logger& CreateLogger(std::string contextId, std::string contextDescription) noexcept;
Logger& CreateLogger(std::string contextId, std::string contextDescription, LogLevel contextLevel) noexcept;

// Controls for tests.
namespace testing {

struct Record {
  std::string appId;
  std::string contextId;
  LogLevel level;
  std::string text;
};

// While an instance lives, every record is also kept in memory.
class CaptureRecords {
 public:
  CaptureRecords();
  ~CaptureRecords();
  CaptureRecords(const CaptureRecords&) = delete;
  CaptureRecords& operator=(const CaptureRecords&) = delete;

  std::vector<Record> Records() const;
  void Clear();
  // True when some record's text contains the given text.
  bool Contains(std::string_view text) const;
};

// The application id fixed by the first InitLogging, or "" before it.
std::string ApplicationId();

// The application description fixed by the first InitLogging, or "" before it.
std::string ApplicationDescription();

}  // namespace testing
}  // namespace ara::log
