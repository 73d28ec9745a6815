// Layers by chain id: a layer is the same in two images only when it and
// every layer below it are the same, which the chain id captures.
#pragma once

#include <string>
#include <vector>

namespace downloader::oci::download::layers {

struct LayerInfo {
  std::string chain_id;
  std::string diff_id;
  friend bool operator==(const LayerInfo&, const LayerInfo&) = default;
};

struct LayerExistInfo {
  LayerInfo info;
  // No image of the container engine has a layer with this chain id.
  bool missing = true;
};

// A layer this load placed in the build directory as a real file.
struct DownloadedLayer {
  std::string diff_id;
  std::string path;  // relative to the build directory: chain hex "/layer.tar"
};

// The chain id of the list: the first diff id as written, then
// hex(SHA-256(parent + " " + next)) without a prefix; "" for an empty list.
std::string create_chain_id_from_parent(const std::string& parent, const std::vector<std::string>& diff_ids);

// Layer i gets diff id i and the chain id of diff ids 0..i.
std::vector<LayerInfo> layer_infos(const std::vector<std::string>& diff_ids);

}  // namespace downloader::oci::download::layers
