// The ara::log contexts of one ara sink.
//
// The first table of a process initialises ara::log with its context name as
// the application id. "KRPX" is always entered first and receives the
// library's own warnings. Not thread-safe: the owning sink's mutex guards it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <ara/log/logging.h>

namespace logging {

class AraContextTable {
 public:
  // Enters "KRPX" and the context name; each entry writes "Start logging".
  explicit AraContextTable(std::string contextName);
  // Writes "Stop logging" to the context and removes it.
  ~AraContextTable();
  AraContextTable(const AraContextTable&) = delete;
  AraContextTable& operator=(const AraContextTable&) = delete;

  // Writes one formatted record at the ara::log level of the library level.
  void write(int level, std::string_view text);

  // trace..fatal map onto verbose..fatal; every other value (off included)
  // onto info.
  static ara::log::LogLevel araLevelOf(int level) noexcept;

 private:
  void enter(const std::string& contextId);

  std::string contextName_;
  bool initialised_ = false;
  std::map<std::string, ara::log::Logger*> contexts_;
};

}  // namespace logging
