#include "testing/latin1.h"

namespace edge_testing {

std::string latin1Bytes(const std::string& utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 >= utf8.size()) {
      bytes += static_cast<char>(c);
    } else {
      // Code points up to U+00FF take two bytes: 110000xx 10xxxxxx.
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
    }
  }
  return bytes;
}

}  // namespace edge_testing
