/*
 * Finds times and counts in log files, reading the whole file on each call. logTime parses the
 * leading UTC stamp of the n-th line that holds the text. occurrences counts matches anywhere in
 * the content, across line breaks.
 */
#include "updater/engine/main/testing/log_times.h"

#include <ctime>
#include <sstream>

#include "testing/child_process.h"

namespace updater::vehicle_world {
namespace {

// "2026-01-31T12:34:56.123456Z" at the start of the line.
std::optional<std::chrono::system_clock::time_point> stampOf(const std::string& line) {
  std::tm utc{};
  int micros = 0;
  if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &micros) != 7) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, and timegm reads the fields as UTC.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::microseconds(micros);
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> logTime(const std::string& file, const std::string& text,
                                                             std::size_t n) {
  std::istringstream lines(edge_testing::readFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    // Post-decrement: n 0 takes the first matching line, n 1 the second. If that line starts
    // without a stamp, the result is nothing; the search does not go on to later lines.
    if (n-- == 0) return stampOf(line);
  }
  return std::nullopt;
}

std::size_t occurrences(const std::string& file, const std::string& text) {
  const std::string content = edge_testing::readFile(file);
  std::size_t count = 0;
  // The search resumes after the whole match, so matches never overlap: "aa" in "aaaa" counts 2,
  // not 3.
  for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace updater::vehicle_world
