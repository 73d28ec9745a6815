#include "common/logging/string_format.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace logging {

std::string string_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The sizing pass consumes its argument list; the formatting pass needs a
  // fresh one.
  va_list sizing;
  va_copy(sizing, args);
  const int len = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (len < 0) {
    va_end(args);
    throw std::runtime_error("vsnprintf failed with len=" + std::to_string(len));
  }
  std::string text;
  if (len > 0) {
    try {
      text.resize(static_cast<std::size_t>(len));
    } catch (...) {
      va_end(args);
      throw;
    }
    std::vsnprintf(text.data(), static_cast<std::size_t>(len) + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace logging
