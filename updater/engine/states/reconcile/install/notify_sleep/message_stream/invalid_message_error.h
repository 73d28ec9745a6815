#pragma once

#include <string>
#include <string_view>

#include "updater/common/error/error.h"

namespace updater::message_stream::message {

// A message cannot be framed when its text holds the line delimiter.
inline Result<void> check_delimiter(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return {};
  return fail("The following message is invalid because it contains the newline message delimiter: '" +
              std::string(text) + "'");
}

}  // namespace updater::message_stream::message
