#include "updater/engine/aralog/log_adapter.h"

#include <memory>
#include <mutex>

#include "updater/common/log/log.h"
#include "updater/engine/aralog/aralog_wrapper.h"
#include "updater/engine/runtime/panic.h"

namespace aralog {

namespace {

// The process's adapter, filled once and never destroyed while the program runs.
std::once_flag g_once;
LogAdapter* LOGGER = nullptr;

}  // namespace

void LogAdapter::init(Filter filter, const std::string& applicationId, const std::string& description) {
  // The facade rejects anything beyond every directive before asking the
  // adapter, so that most rejected records cost no call at all.
  const auto maxLevel = filter.maxLevel();
  bool created = false;
  std::call_once(g_once, [&] {
    initLogger(applicationId.c_str(), description.c_str());
    createLogger();
    LOGGER = new LogAdapter(std::move(filter));  // lives until the process ends
    created = true;
  });
  if (!created) updater::runtime::fatal("logger was set multiple times. This is an implementation error");
  updater::log::setMaxLevel(maxLevel);
  updater::log::setLogger(*LOGGER);
}

LogAdapter::~LogAdapter() { freeLogger(); }

bool LogAdapter::enabled(updater::log::Level level, std::string_view target) const noexcept {
  return m_filter.enabled(level, target);
}

void LogAdapter::log(const updater::log::Record& record) {
  if (!m_filter.enabled(record.level(), record.target())) return;
  std::string message = record.message();
  if (!m_filter.matches(message)) return;
  // A NUL inside the message would cut the C text short: written as \0.
  for (std::size_t pos = message.find('\0'); pos != std::string::npos; pos = message.find('\0', pos + 2)) {
    message.replace(pos, 1, "\\0");
  }
  switch (record.level()) {
    case updater::log::Level::Error: logError(message.c_str()); break;
    case updater::log::Level::Warn: logWarn(message.c_str()); break;
    case updater::log::Level::Info: logInfo(message.c_str()); break;
    case updater::log::Level::Debug: logDebug(message.c_str()); break;
    case updater::log::Level::Trace: logVerbose(message.c_str()); break;
  }
}

}  // namespace aralog
