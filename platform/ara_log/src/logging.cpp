/*
 * Turns each finished LogStream into one line of UTC time, application id, context id, level and
 * text, and hands it to a LineWriter that queues it or, for errors and fatal records, writes it at
 * once. A single Sink, made on first use and never freed, holds the application settings, the
 * loggers, the optional capture vector and the writer, all guarded by its mutex. The default level
 * is also kept in a separate atomic so that IsLogEnabled takes no lock. Only the first InitLogging
 * takes effect, and CaptureRecords and the testing queries share one vector under the sink's
 * mutex.
 */
#include "ara/log/logging.h"

#include <pthread.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ara_log/src/line_writer.h"

namespace ara::log {
namespace {

// Unset until the first InitLogging; while initialised is false, emit logs under "----" and
// ApplicationId and ApplicationDescription return "".
struct Application {
  std::string id;
  std::string description;
  LogLevel defaultLevel = LogLevel::kVerbose;
  bool initialised = false;
};

struct Sink {
  std::mutex mutex;
  Application app;
  int fd = STDERR_FILENO;
  bool fdOpened = false;
  std::deque<std::unique_ptr<Logger>> loggers;  // never shrinks: references stay valid
  // Points at the testing vector while a CaptureRecords lives; emit appends to it under the mutex.
  std::vector<testing::Record>* capture = nullptr;
  // Lines are written off the callers' threads; never destroyed either.
  LineWriter* writer = nullptr;

  Sink() {
    // An unset or empty ARA_LOG_FILE, or a failed open, leaves records on stderr. O_APPEND sends
    // every write to the file's end, and O_CLOEXEC keeps the descriptor out of exec'd programs.
    if (const char* path = std::getenv("ARA_LOG_FILE"); path != nullptr && *path != '\0') {
      int f = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (f >= 0) {
        fd = f;
        fdOpened = true;
      }
    }
    // Made only after the descriptor is chosen, because the writer's descriptor cannot change
    // later.
    writer = new LineWriter(fd);
  }
};

Sink& sink();

// Plain functions, because std::atexit and pthread_atfork take function pointers and no captures.
void stopWriter() { sink().writer->Stop(); }
void forkedWriter() { sink().writer->Forked(); }

Sink& sink() {
  // Never destroyed: loggers are used from static destructors and detached threads.
  static Sink* s = [] {
    // The static's initialisation runs once even under concurrent first calls, so the exit and
    // fork handlers are registered exactly once; only the child's fork handler is set.
    auto* created = new Sink();
    // What is queued reaches the file at exit; later records go directly.
    std::atexit(stopWriter);
    ::pthread_atfork(nullptr, nullptr, forkedWriter);
    return created;
  }();
  return *s;
}

// Read by IsLogEnabled without the sink lock; it starts at verbose, so every level except off
// passes until InitLogging stores the application's default.
std::atomic<int> defaultLevel{static_cast<int>(LogLevel::kVerbose)};

// The time of a record, "2026-01-31T12:34:56.123456Z"; the part up to the
// second is formatted once a second per thread.
void appendStamp(std::string& out) {
  // -1 matches no real second, so the first call on each thread formats the head.
  thread_local time_t cachedSecond = -1;
  thread_local char cachedHead[64];
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cachedSecond) {
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    std::snprintf(cachedHead, sizeof cachedHead, "%04d-%02d-%02dT%02d:%02d:%02d.", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cachedSecond = ts.tv_sec;
  }
  out.append(cachedHead);
  char micros[7];
  // Six digits are written right to left and padded with zeros, e.g. tv_nsec 42000 gives 42 and
  // "000042"; tv_nsec stays below 1e9, so the value always fits.
  long value = ts.tv_nsec / 1000;
  for (int i = 5; i >= 0; --i) {
    micros[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  micros[6] = 'Z';
  // micros has no terminating NUL, so its length of 7 is given explicitly.
  out.append(micros, sizeof micros);
}

void emit(const Logger& logger, LogLevel level, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 96);
  appendStamp(line);

  Sink& s = sink();
  std::unique_lock lock(s.mutex);
  // The id comes from the same locked read that the capture record uses, so the written line and
  // the kept record agree.
  const std::string& app = s.app.initialised ? s.app.id : std::string("----");
  line.append(" ").append(app).append(" ").append(logger.ContextId()).append(" ");
  line.append(ToString(level)).append(" ");
  // A record is one line: a trailing line end (spdlog adds one) is dropped and
  // inner line ends are kept visible.
  std::string_view body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  // Example: text "a\nb\n" becomes body "a\nb" and the line text a\nb with an escaped backslash-n,
  // then one real line end. A '\r' inside the text is kept; the captured record keeps the real
  // newline.
  for (char c : body) {
    if (c == '\n') {
      line.append("\\n");
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  if (s.capture != nullptr) {
    s.capture->push_back(testing::Record{app, logger.ContextId(), level, std::string(body)});
  }
  // Released before Write, which may wait for queue room, so that a waiting caller does not also
  // stall CreateLogger, InitLogging and other loggers on the sink mutex.
  lock.unlock();
  // Errors and worse are written at once: the next thing may be a crash or
  // std::terminate, which runs no exit handlers.
  s.writer->Write(std::move(line), level <= LogLevel::kError);
}

template <typename T>
void appendNumber(std::string& out, T value) {
  char buf[32];
  // Fails only when the buffer is too short, and 32 chars hold any of these integer types; on
  // failure nothing is appended.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec == std::errc()) out.append(buf, end);
}

}  // namespace

std::string_view ToString(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::kOff: return "off";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kVerbose: return "verbose";
  }
  // Reached only for a value outside the enum, such as an integer cast to LogLevel.
  return "unknown";
}

// ---- LogStream ----

LogStream::LogStream(LogLevel level, const Logger& logger) noexcept
    : logger_(&logger), level_(level), enabled_(logger.IsLogEnabled(level)) {}

LogStream::LogStream(LogStream&& other) noexcept
    : logger_(other.logger_), level_(other.level_), enabled_(other.enabled_), text_(std::move(other.text_)) {
  // The moved-from stream is disabled so that its destructor emits nothing; the record is emitted
  // once, by the stream WithLevel returned.
  other.enabled_ = false;
}

LogStream::~LogStream() { Flush(); }

// An enabled stream emits even when no text was added. Errors from emit are swallowed to keep
// noexcept, and clearing the text starts the next record.
void LogStream::Flush() noexcept {
  if (!enabled_) return;
  try {
    emit(*logger_, level_, text_);
  } catch (...) {
  }
  text_.clear();
}

LogStream& LogStream::operator<<(std::string_view text) noexcept {
  if (enabled_) {
    try {
      text_.append(text);
    } catch (...) {
    }
  }
  return *this;
}

LogStream& LogStream::operator<<(const char* text) noexcept {
  // A null pointer logs "(null)" instead of building a string_view from it.
  return *this << std::string_view(text != nullptr ? text : "(null)");
}

LogStream& LogStream::operator<<(bool value) noexcept { return *this << (value ? "true" : "false"); }
// A char is logged as the character itself, while std::int8_t and std::uint8_t are logged as
// numbers.
LogStream& LogStream::operator<<(char value) noexcept { return *this << std::string_view(&value, 1); }

#define ARA_LOG_NUMBER(T)                                \
  LogStream& LogStream::operator<<(T value) noexcept {   \
    if (enabled_) {                                      \
      try {                                              \
        appendNumber(text_, value);                      \
      } catch (...) {                                    \
      }                                                  \
    }                                                    \
    return *this;                                        \
  }
ARA_LOG_NUMBER(std::int8_t)
ARA_LOG_NUMBER(std::int16_t)
ARA_LOG_NUMBER(std::uint16_t)
ARA_LOG_NUMBER(std::int32_t)
ARA_LOG_NUMBER(std::uint32_t)
ARA_LOG_NUMBER(long)
ARA_LOG_NUMBER(unsigned long)
ARA_LOG_NUMBER(long long)
ARA_LOG_NUMBER(unsigned long long)
#undef ARA_LOG_NUMBER

LogStream& LogStream::operator<<(std::uint8_t value) noexcept { return *this << static_cast<std::uint32_t>(value); }

LogStream& LogStream::operator<<(double value) noexcept {
  if (enabled_) {
    char buf[64];
    // %g keeps six significant digits, e.g. 3.14159265 gives "3.14159" and 1e20 gives "1e+20".
    std::snprintf(buf, sizeof buf, "%g", value);
    *this << std::string_view(buf);
  }
  return *this;
}

// ---- Logger ----

Logger::Logger(std::string contextId, std::string contextDescription, LogLevel level, bool followsDefault)
    : contextId_(std::move(contextId)),
      contextDescription_(std::move(contextDescription)),
      level_(level),
      followsDefault_(followsDefault) {}

bool Logger::IsLogEnabled(LogLevel level) const noexcept {
  // Without this check, kOff (0) would pass a threshold of 0. A context level of kOff therefore
  // disables every level.
  if (level == LogLevel::kOff) return false;
  // Example: with a threshold of warn (3), info (4) is dropped and error (2) is written. Loggers
  // without their own level read the current default on each call.
  int threshold = followsDefault_ ? defaultLevel.load(std::memory_order_relaxed) : static_cast<int>(level_);
  return static_cast<int>(level) <= threshold;
}

// ---- process-wide ----

void InitLogging(std::string appId, std::string appDescription, LogLevel appDefLogLevel, LogMode /*logMode*/,
                 std::string /*directoryPath*/) noexcept {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // Later calls return here, and logMode and directoryPath are ignored.
  if (s.app.initialised) return;
  s.app.id = std::move(appId);
  s.app.description = std::move(appDescription);
  s.app.defaultLevel = appDefLogLevel;
  s.app.initialised = true;
  // Streams already created keep the enabled flag they computed when constructed; later streams
  // see the new level.
  defaultLevel.store(static_cast<int>(appDefLogLevel), std::memory_order_relaxed);
}

Logger& CreateLogger(std::string contextId, std::string contextDescription) noexcept {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // Each call adds a new logger, even for a context id already used, and none is ever removed.
  s.loggers.push_back(
      std::make_unique<Logger>(std::move(contextId), std::move(contextDescription), LogLevel::kVerbose, true));
  return *s.loggers.back();
}

Logger& CreateLogger(std::string contextId, std::string contextDescription, LogLevel contextLevel) noexcept {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.loggers.push_back(
      std::make_unique<Logger>(std::move(contextId), std::move(contextDescription), contextLevel, false));
  return *s.loggers.back();
}

namespace testing {
namespace {
// One vector for all instances: a second CaptureRecords clears it, and destroying either one ends
// capture for both.
std::vector<Record> captured;
}

CaptureRecords::CaptureRecords() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  captured.clear();
  s.capture = &captured;
}

CaptureRecords::~CaptureRecords() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.capture = nullptr;
  captured.clear();
}

std::vector<Record> CaptureRecords::Records() const {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // A copy is returned, so the caller reads it without holding the lock.
  return captured;
}

void CaptureRecords::Clear() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  captured.clear();
}

bool CaptureRecords::Contains(std::string_view text) const {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  for (const auto& r : captured) {
    // Matches on the record's body, which has no trailing line end and no escaping; an empty text
    // matches as soon as any record exists.
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string ApplicationId() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return s.app.initialised ? s.app.id : std::string();
}

std::string ApplicationDescription() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return s.app.initialised ? s.app.description : std::string();
}

}  // namespace testing
}  // namespace ara::log
