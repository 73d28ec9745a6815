// printf-style formatting into a std::string.
#pragma once

#include <string>

namespace logging {

// Formats like snprintf. Throws std::runtime_error("vsnprintf failed with
// len=<n>") when the C library refuses the format (for example a length past
// the int range).
std::string string_format(const char* format, ...);

}  // namespace logging
