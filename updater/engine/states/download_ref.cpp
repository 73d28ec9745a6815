/*
 * Provides DownloadRef's debug form and a hash that mixes the credentials' hash into the image
 * reference's hash.
 */
#include "updater/engine/states/download_ref.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const DownloadRef& r) {
  debug::DebugStruct(w, "DownloadRef").field("image_ref", r.image_ref).field("credentials", r.credentials).finish();
}

std::size_t hashValue(const DownloadRef& r) noexcept {
  const std::size_t seed = hashValue(r.image_ref);
  return seed ^ (hashValue(r.credentials) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace updater::states
