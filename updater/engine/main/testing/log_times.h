// Reading log files. Every ara::log record starts with its UTC time to the
// microsecond, taken when the record was made (not when the asynchronous
// writer wrote it), so records of different programs can be put in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace updater::vehicle_world {

// The time of the n-th record (from 0) of the file that holds the text, or
// nothing when there is no such record.
std::optional<std::chrono::system_clock::time_point> logTime(const std::string& file, const std::string& text,
                                                             std::size_t n = 0);

// How often the text occurs in the file (any log, also the broker's).
std::size_t occurrences(const std::string& file, const std::string& text);

}  // namespace updater::vehicle_world
