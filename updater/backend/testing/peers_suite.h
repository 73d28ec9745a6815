// A test suite whose peers (simulated backend, deployd, broker, the HSM
// store) start once per test program and stop with it; every case runs with
// the HSM stand-in reading the peers' store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace updater::backend_testing {

// Peers: default-constructible, with dir() naming the HSM store (BackendPki).
template <typename Peers>
class PeersSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_peers = new Peers(); }
  static void TearDownTestSuite() {
    delete s_peers;
    s_peers = nullptr;
  }
  void SetUp() override { setenv("HSM_STORE_DIR", s_peers->dir().path().c_str(), 1); }

  static Peers& peers() { return *s_peers; }

 private:
  inline static Peers* s_peers = nullptr;
};

}  // namespace updater::backend_testing
