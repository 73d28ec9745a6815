// The blob of the layer benchmarks: 256 MiB of seeded random bytes pushed to
// a test registry as the one layer of "bench/big:1" (stored compressed by the
// pushing tool), with a pull token for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/registry_token/test_registry.h"
#include "testing/temp_dir.h"
#include "updater/backend/http_client/http_client.h"
#include "updater/backend/testing/backend_pki.h"

namespace bench {

struct LargeLayer {
  std::string blob;  // digest
  std::uint64_t size = 0;
  std::string url;
  std::string token;
};

// A test PKI (also the HSM store, HSM_STORE_DIR set), the registry with its
// token service, the registry client and the pushed layer.
struct LargeLayerRegistry {
  LargeLayerRegistry();

  updater::backend_testing::BackendPki pki;
  std::unique_ptr<sim::TestRegistry> registry;
  edge_testing::TempDir dir{"benchlayer"};
  std::unique_ptr<updater::http_client::HttpClient> client;
  LargeLayer layer;
};

}  // namespace bench
