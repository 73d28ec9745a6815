// libFuzzer target: arbitrary bytes into the update list readers (byte input
// and, after lossy UTF-8 decoding, text input). A refusal is fine; a crash,
// a sanitizer report or a hang is not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/backend/api/updatelist/update_list_reader.h"
#include "updater/backend/encoding/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)updater::api::updatelist::read_update_list_bytes(input);
  (void)updater::api::updatelist::read_update_list_text(updater::encoding::from_utf8_lossy(input));
  return 0;
}
