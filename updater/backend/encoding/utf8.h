// UTF-8 checks for outside text.
#pragma once

#include <string>
#include <string_view>

namespace updater::encoding {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, every invalid sequence replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// True when every byte is visible ASCII or a blank (0x20 to 0x7e, or tab).
bool is_visible_ascii(std::string_view bytes);

}  // namespace updater::encoding
