// The only sink of the updater's logging facade: filters each record by the
// filter and hands the message alone to ara::log through aralog_wrapper.
#pragma once

#include <string>

#include "updater/common/log/sink.h"
#include "updater/engine/aralog/filter.h"

namespace aralog {

class LogAdapter final : public updater::log::Sink {
 public:
  // Creates the process's adapter, initialises ara::log with the application
  // id and description, creates the "MAIN" context and installs the adapter.
  // A second call stops the program: it is an implementation error.
  static void init(Filter filter, const std::string& applicationId, const std::string& description);

  explicit LogAdapter(Filter filter) : m_filter(std::move(filter)) {}
  ~LogAdapter() override;
  LogAdapter(const LogAdapter&) = delete;
  LogAdapter& operator=(const LogAdapter&) = delete;

  bool enabled(updater::log::Level level, std::string_view target) const noexcept override;
  void log(const updater::log::Record& record) override;
  void flush() override {}

 private:
  Filter m_filter;
};

}  // namespace aralog
