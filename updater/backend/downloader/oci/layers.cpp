#include "updater/backend/downloader/oci/layers.h"

#include "updater/backend/downloader/oci/download_helpers.h"

namespace downloader::oci::download::layers {

std::string create_chain_id_from_parent(const std::string& parent, const std::vector<std::string>& diff_ids) {
  std::string chain = parent;
  for (const auto& diff_id : diff_ids) {
    chain = chain.empty() ? diff_id : sha256_hex(chain + " " + diff_id);
  }
  return chain;
}

std::vector<LayerInfo> layer_infos(const std::vector<std::string>& diff_ids) {
  std::vector<LayerInfo> infos;
  infos.reserve(diff_ids.size());
  // Each chain id continues the previous one; the same value as computing it
  // from the start of the list every time.
  std::string chain;
  for (const auto& diff_id : diff_ids) {
    chain = create_chain_id_from_parent(chain, {diff_id});
    infos.push_back({chain, diff_id});
  }
  return infos;
}

}  // namespace downloader::oci::download::layers
