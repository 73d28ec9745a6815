// A refused JSON document: the reader's message and where it noticed the
// fault (1-based line and column of the last byte it read).
#pragma once

#include <cstddef>
#include <string>

namespace updater::api::updatelist {

struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line <line> column <column>"
  std::string to_string() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace updater::api::updatelist
