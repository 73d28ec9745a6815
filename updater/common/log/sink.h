// Receiver of the facade's records; one is installed for the process.
#pragma once

#include <string_view>

#include "updater/common/log/level.h"
#include "updater/common/log/record.h"

namespace updater::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Whether a record of this level and target would be written; asked before
  // the record is built.
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

}  // namespace updater::log
