/*
 * Builds the layer fixture. The constructor points HSM_STORE_DIR at the PKI folder, starts the TLS
 * test registry with the PKI's certificates, adds the pull user, and makes the registry client.
 * pushLargeLayer then generates the bytes, pushes them as an image, reads the pushed manifest for
 * the layer's digest and size, deletes the local copies, and fetches a pull token.
 */
#include "bench/layer_download/large_layer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "updater/backend/testing/registry_client.h"
#include "updater/backend/testing/test_images.h"

namespace bench {

namespace {

LargeLayer pushLargeLayer(const sim::TestRegistry& registry, const edge_testing::TempDir& dir,
                          const updater::http_client::HttpClient& client) {
  LargeLayer layer;
  {
    // The fixed seed gives the same bytes, and so the same digest, on every run.
    std::mt19937_64 random(7);
    std::string bytes(256u * 1024 * 1024, '\0');
    // 256 MiB is a multiple of 8, so the 8-byte words fill every byte.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    const auto raw = updater::backend_testing::makeRawLayer(dir, "big", bytes);
    const std::string digest =
        registry.push(updater::backend_testing::makeDockerArchive(dir, "big", {raw}), "bench/big:1");
    const auto manifest = nlohmann::json::parse(edge_testing::readFile(registry.blobFile(digest)));
    layer.blob = manifest["layers"][0]["digest"];
    // The layer size is read from the registry's manifest, so it is the size of the stored blob
    // that downloads are compared against.
    layer.size = manifest["layers"][0]["size"];
    // Only the registry keeps the blob; the enclosing block also frees the 256 MiB string before
    // the token request.
    std::filesystem::remove(raw.tar);
    std::filesystem::remove(dir.file("big.tar"));
    std::filesystem::remove_all(dir.file("big.img"));
  }
  layer.url = "https://" + registry.host() + "/v2/bench/big/blobs/" + layer.blob;
  layer.token = updater::backend_testing::pullToken(client, registry, "bench/big", "puller", "pw");
  return layer;
}

}  // namespace

LargeLayerRegistry::LargeLayerRegistry() {
  ::setenv("HSM_STORE_DIR", pki.dir().path().c_str(), 1);
  registry = std::make_unique<sim::TestRegistry>(sim::TestRegistryOptions{
      pki.file("registry.cert.pem"), pki.file("registry.key.pem"), pki.file("bundle_root.cert.pem")});
  // These are the same credentials pullToken uses below.
  registry->addUser("puller", "pw");
  client = std::make_unique<updater::http_client::HttpClient>(updater::backend_testing::registryClient());
  layer = pushLargeLayer(*registry, dir, *client);
}

}  // namespace bench
