// Gathers the answers of the modules to the status iteration (data id
// 0x0379): byte 0 counts the answers, bytes 1 and 2 are zero, then each
// answer's 140 bytes in arrival order, at most 20 of them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "routinegate/core/logging/component_logger.h"

namespace iotclients {

class StatusIterationCollector {
 public:
  static constexpr std::size_t kAnswerSize = 140;
  static constexpr std::uint8_t kMaxAnswers = 20;

  StatusIterationCollector();
  void reset();
  void append(std::string_view payload);
  std::vector<std::uint8_t> snapshot();

 private:
  logging::ComponentLogger log_;
  std::mutex mutex_;
  std::vector<std::uint8_t> buffer_;  // guarded by mutex_
};

}  // namespace iotclients
