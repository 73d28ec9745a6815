// For tests: image archives in the docker-archive form (what the pushing tool
// and the engine's load read), built from layers of small files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace updater::backend_testing {

struct TestLayer {
  std::string tar;      // path of the layer file
  std::string diff_id;  // "sha256:" + hex of the file
};

// A layer tar of the files (name -> content). The same files give the same
// bytes (fixed times and owners), so images can share layers.
TestLayer makeLayer(const edge_testing::TempDir& dir, const std::string& name,
                    const std::map<std::string, std::string>& files);
// A layer file that holds the bytes as they stand (no tar).
TestLayer makeRawLayer(const edge_testing::TempDir& dir, const std::string& name, const std::string& bytes);
// <dir>/<name>.tar: config (amd64, linux, the layers' diff ids) and layers.
std::string makeDockerArchive(const edge_testing::TempDir& dir, const std::string& name,
                              const std::vector<TestLayer>& layers);

}  // namespace updater::backend_testing
