/*
 * Makes image content for tests with shell tools. makeLayer writes files into a folder and tars it
 * reproducibly, makeRawLayer writes given bytes as a layer, and each layer's diff_id is the sha256
 * of its tar. makeDockerArchive assembles a docker-save style archive: layers copied as
 * layerN.tar, a config.json listing their diff_ids, and a manifest.json naming config and layers,
 * all tarred together.
 */
#include "updater/backend/testing/test_images.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"

namespace updater::backend_testing {
namespace {

// Any nonzero exit status throws with the failing command.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The hash goes through a side file "<path>.sha"; tr strips the newline, so the result is
// "sha256:" and the bare hex digest.
std::string sha256File(const std::string& path) {
  const std::string out = path + ".sha";
  run("sha256sum '" + path + "' | cut -d' ' -f1 | tr -d '\\n' > '" + out + "'");
  return "sha256:" + edge_testing::readFile(out);
}

}  // namespace

TestLayer makeLayer(const edge_testing::TempDir& dir, const std::string& name,
                    const std::map<std::string, std::string>& files) {
  const std::string root = dir.file(name + ".d");
  std::filesystem::create_directories(root);
  for (const auto& [file, content] : files) std::ofstream(root + "/" + file, std::ios::binary) << content;
  const std::string tar = dir.file(name + ".layer");
  // Sorted names, a fixed mtime and numeric root ownership make the same files give the same tar
  // bytes, and so the same diff_id, on every run.
  run("tar --sort=name --mtime=@1 --owner=0 --group=0 --numeric-owner -C '" + root + "' -cf '" + tar + "' .");
  // The tar is left uncompressed, so its own hash is the diff_id.
  return {tar, sha256File(tar)};
}

TestLayer makeRawLayer(const edge_testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.file(name + ".layer");
  std::ofstream(path, std::ios::binary) << bytes;
  return {path, sha256File(path)};
}

std::string makeDockerArchive(const edge_testing::TempDir& dir, const std::string& name,
                              const std::vector<TestLayer>& layers) {
  const std::string root = dir.file(name + ".img");
  // Clearing the folder first lets the same name be rebuilt, since copy_file fails by default when
  // the target already exists.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  nlohmann::json diffIds = nlohmann::json::array();
  nlohmann::json layerNames = nlohmann::json::array();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const std::string layerName = "layer" + std::to_string(i) + ".tar";
    std::filesystem::copy_file(layers[i].tar, root + "/" + layerName);
    diffIds.push_back(layers[i].diff_id);
    layerNames.push_back(layerName);
  }
  // diff_ids follow the layers' order, which also matches the manifest's Layers list.
  const nlohmann::json config = {{"architecture", "amd64"},
                                 {"os", "linux"},
                                 {"config", {{"Cmd", {"/bin/sh"}}}},
                                 {"rootfs", {{"type", "layers"}, {"diff_ids", diffIds}}}};
  std::ofstream(root + "/config.json") << config.dump();
  // RepoTags is empty, so the archive names no tag; the push supplies the reference.
  std::ofstream(root + "/manifest.json")
      << nlohmann::json::array({{{"Config", "config.json"}, {"RepoTags", nlohmann::json::array()}, {"Layers", layerNames}}})
             .dump();
  const std::string archive = dir.file(name + ".tar");
  run("tar -C '" + root + "' -cf '" + archive + "' .");
  return archive;
}

}  // namespace updater::backend_testing
