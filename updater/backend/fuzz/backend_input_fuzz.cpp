// libFuzzer target for the update backend's input: arbitrary bytes into the
// update list readers (byte input, and text input after lossy UTF-8
// decoding) and into the signed-list decoder with a fixed root. A refusal is
// fine; a crash, a sanitizer report or a hang is not.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "updater/backend/api/updatelist/update_list_reader.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/vora/vora.h"

namespace {

const std::vector<std::uint8_t>& root() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(FUZZ_ROOT_CERTIFICATE, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)updater::api::updatelist::read_update_list_bytes(input);
  (void)updater::api::updatelist::read_update_list_text(updater::encoding::from_utf8_lossy(input));
  for (bool insecure : {false, true}) {
    auto claims = vora::decode_vora(input, root(), insecure);
    if (claims) (void)updater::api::updatelist::read_update_list_bytes(*claims);
  }
  return 0;
}
